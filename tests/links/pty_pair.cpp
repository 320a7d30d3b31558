/*
 * Opens a pseudo-terminal pair and moves bytes through its master end, standing in for the device
 * on a serial line. The master is non-blocking, so both transfer methods poll it and carry on
 * after partial transfers. Receiving is bound by a deadline, while sending goes on until all bytes
 * are taken or a write fails. The slave descriptor stays open for the object's lifetime, which
 * keeps the terminal and its settings alive between opens by path.
 */
#include "tests/links/pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace vexlo_test {

PtyPair::PtyPair()
{
    if (::openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    // ttyname returns a pointer to static storage that a later call may overwrite, so the name is
    // copied into the member.
    const char* name = ::ttyname(m_slave);
    if (!name)
        throw std::runtime_error("ttyname failed");
    m_slavePath = name;
}

PtyPair::~PtyPair()
{
    ::close(m_slave);
    CloseMaster();
}

void PtyPair::CloseMaster()
{
    if (m_master >= 0)
        ::close(m_master);
    // The -1 keeps the destructor from closing the same descriptor number twice.
    m_master = -1;
}

void PtyPair::SendFromMaster(const std::vector<std::uint8_t>& bytes) const
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            throw std::runtime_error("write to the pty master failed");
        } else {
            pollfd pfd{m_master, POLLOUT, 0};
            ::poll(&pfd, 1, 100);
        }
    }
}

std::vector<std::uint8_t> PtyPair::ReceiveAtMaster(std::size_t count, int timeoutMs) const
{
    std::vector<std::uint8_t> received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (received.size() < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        pollfd pfd{m_master, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left)) <= 0)
            continue;
        // A read may bring more than is still wanted, so the result can be longer than count.
        std::uint8_t buffer[4096];
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n > 0)
            received.insert(received.end(), buffer, buffer + n);
    }
    return received;
}

}  // namespace vexlo_test
