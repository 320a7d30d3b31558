// An exclusive advisory lock on a device node (flock), so that two loaders
// never drive one device at once. The lock lives as long as the object.
#pragma once
#include <string>

namespace links {

enum class NodeLockStatus {
    Acquired,   // this object holds the lock now
    Held,       // another open file (another loader) holds it
    Unlockable  // the node can't be opened or locked here (gone, no permission)
};

class CNodeLock {
public:
    CNodeLock() = default;
    ~CNodeLock();
    CNodeLock(CNodeLock&& other) noexcept;
    CNodeLock& operator=(CNodeLock&& other) noexcept;
    CNodeLock(const CNodeLock&) = delete;
    CNodeLock& operator=(const CNodeLock&) = delete;

    // Takes the lock without waiting. Any lock held before is released.
    NodeLockStatus Acquire(const std::string& path);
    void Release();
    bool Holds() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

}  // namespace links
