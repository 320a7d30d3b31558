// Something a thread can wait on with a time limit, the same way on every
// system: a readable descriptor on Linux, an event object on Windows. The
// USB link's hot-plug watch and the simulated devices hand these out, so
// that the command-line loader can wait for a device without polling, and
// a window's event loop can watch the same source.
#pragma once
#include <atomic>
#include <cstdint>

namespace platform {

// A descriptor (Linux) or a HANDLE (Windows), as an integer.
using WaitHandle = std::intptr_t;
constexpr WaitHandle kNoWaitHandle = -1;

// Waits at most timeoutMs (0: just looks) for the handle to be signalled
// (an event) or readable (a descriptor). False on time-out, and at once for
// kNoWaitHandle.
bool WaitForHandle(WaitHandle handle, int timeoutMs);

// A level-triggered signal: waiting on Handle() returns at once while it is
// set. Set and Reset may be called from any thread, one at a time (the
// owner calls them under the lock that guards what the signal stands for).
class CWaitSignal {
public:
    CWaitSignal();
    ~CWaitSignal();
    CWaitSignal(const CWaitSignal&) = delete;
    CWaitSignal& operator=(const CWaitSignal&) = delete;

    void Set();
    void Reset();
    WaitHandle Handle() const;

private:
    WaitHandle m_wait = kNoWaitHandle;    // the descriptor or event waited on
    WaitHandle m_notify = kNoWaitHandle;  // the pipe's write end (Linux only)
    std::atomic<bool> m_set{false};
};

}  // namespace platform
