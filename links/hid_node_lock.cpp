#include "links/hid_node_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace links {

CNodeLock::~CNodeLock() { Release(); }

CNodeLock::CNodeLock(CNodeLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

CNodeLock& CNodeLock::operator=(CNodeLock&& other) noexcept
{
    if (this != &other) {
        Release();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

NodeLockStatus CNodeLock::Acquire(const std::string& path)
{
    Release();
    // Read-only is enough for flock and never blocks on a device node.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return NodeLockStatus::Unlockable;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? NodeLockStatus::Held : NodeLockStatus::Unlockable;
    }
    m_fd = fd;
    return NodeLockStatus::Acquired;
}

void CNodeLock::Release()
{
    if (m_fd >= 0) {
        ::close(m_fd);  // closing the last descriptor drops the lock
        m_fd = -1;
    }
}

}  // namespace links
