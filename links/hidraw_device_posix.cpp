#include "links/hidraw_device_posix.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace links {

CUniqueFd::~CUniqueFd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

CHidrawDevice::CHidrawDevice(int fd, const std::string& path, CNodeLock lock, int writeTimeoutMs)
    : m_lock(std::move(lock)), m_fd(fd), m_watch(fd, path), m_writeTimeoutMs(writeTimeoutMs)
{
    m_writer = std::thread([this] { WriterLoop(); });
}

CHidrawDevice::~CHidrawDevice()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_stop.Set();
    m_changed.notify_all();
    // A write the kernel holds ends at its own limit (at most five seconds)
    // or at once when the device goes.
    m_writer.join();
}

int CHidrawDevice::ReadReport(std::uint8_t* buffer, std::size_t capacity, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd p{m_fd.Get(), POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        const int n = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            return 0;
        // Reports still queued are read before a hang-up is believed: the
        // last answer of a device that then left is not lost.
        if (p.revents & POLLIN) {
            const ssize_t got = ::read(m_fd.Get(), buffer, capacity);
            if (got > 0)
                return static_cast<int>(got);
            if (got < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            return -1;
        }
        return -1;  // hung up, or an error on the node
    }
}

bool CHidrawDevice::WriteReport(const std::uint8_t* report, std::size_t length)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_writeTimeoutMs);
    std::unique_lock<std::mutex> lock(m_mutex);
    // The writer may still be held by an earlier report the device did not take.
    if (!m_changed.wait_until(lock, end, [this] { return m_written == m_handed; }))
        return false;
    m_pending.assign(report, report + length);
    const std::uint64_t ticket = ++m_handed;
    m_changed.notify_all();
    if (!m_changed.wait_until(lock, end, [this, ticket] { return m_written >= ticket; }))
        return false;
    return m_lastTaken;
}

void CHidrawDevice::WriterLoop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || m_written != m_handed; });
        if (m_stopping)
            return;
        const std::vector<std::uint8_t> report = std::move(m_pending);
        lock.unlock();
        const bool taken = WriteWhole(report);
        lock.lock();
        m_lastTaken = taken;
        m_written = m_handed;
        m_changed.notify_all();
    }
}

bool CHidrawDevice::WriteWhole(const std::vector<std::uint8_t>& report)
{
    for (;;) {
        const ssize_t n = ::write(m_fd.Get(), report.data(), report.size());
        if (n >= 0)
            return static_cast<std::size_t>(n) == report.size();
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return false;  // gone (ENODEV, ESHUTDOWN), or the kernel's own time-out
        // Only a descriptor that is not a hidraw node says "full"; wait for
        // room, or for the device to close.
        pollfd p[2] = {{m_fd.Get(), POLLOUT, 0}, {static_cast<int>(m_stop.Handle()), POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR)
            return false;
        if (p[1].revents)
            return false;
        if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            return false;
    }
}

}  // namespace links
