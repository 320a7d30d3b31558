/*
 * Builds the signal on a pipe whose read end polls readable while a byte lies in it. Waiting does
 * not consume the byte, so the signal stays up until Reset drains it.
 */
#include "platform/wait_handle.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace platform {

bool WaitForHandle(WaitHandle handle, int timeoutMs)
{
    if (handle < 0)
        return false;
    pollfd p{static_cast<int>(handle), POLLIN, 0};
    int n;
    do {
        n = ::poll(&p, 1, timeoutMs);
    } while (n < 0 && errno == EINTR);
    // poll reports hang-up and error without being asked; both count as ready.
    return n > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// A pipe: one byte in it while the signal is set.
CWaitSignal::CWaitSignal()
{
    int fds[2];
    // Non-blocking, so that the drain in Reset stops at an empty pipe instead of hanging.
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
        throw std::bad_alloc();
    m_wait = fds[0];
    m_notify = fds[1];
}

CWaitSignal::~CWaitSignal()
{
    ::close(static_cast<int>(m_wait));
    ::close(static_cast<int>(m_notify));
}

void CWaitSignal::Set()
{
    // Repeated calls write nothing, so they cannot fill the pipe.
    if (m_set.exchange(true))
        return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(static_cast<int>(m_notify), &byte, 1);
}

void CWaitSignal::Reset()
{
    if (!m_set.exchange(false))
        return;
    char drain[16];
    while (::read(static_cast<int>(m_wait), drain, sizeof drain) > 0) {
    }
}

WaitHandle CWaitSignal::Handle() const { return m_wait; }

}  // namespace platform
