/*
 * Wraps a Win32 event as a signal that can be set and reset, and waits on handles with a
 * millisecond time-out.
 */
#include "platform/wait_handle.h"

#include <windows.h>

#include <new>

namespace platform {

namespace {

HANDLE AsHandle(WaitHandle handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

bool WaitForHandle(WaitHandle handle, int timeoutMs)
{
    if (handle == kNoWaitHandle || handle == 0)
        return false;
    // Any negative time-out waits without end, 0 only polls; a time-out and a failed wait both
    // give false.
    return ::WaitForSingleObject(AsHandle(handle), timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs)) ==
           WAIT_OBJECT_0;
}

// A manual-reset event: signalled exactly while the signal is set.
CWaitSignal::CWaitSignal()
{
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event)
        throw std::bad_alloc();
    m_wait = reinterpret_cast<WaitHandle>(event);
}

CWaitSignal::~CWaitSignal() { ::CloseHandle(AsHandle(m_wait)); }

void CWaitSignal::Set()
{
    // Set first, so the flag is already true when the event releases a waiter.
    m_set = true;
    ::SetEvent(AsHandle(m_wait));
}

void CWaitSignal::Reset()
{
    m_set = false;
    ::ResetEvent(AsHandle(m_wait));
}

// Still owned by the signal, whose destructor closes it.
WaitHandle CWaitSignal::Handle() const { return m_wait; }

}  // namespace platform
