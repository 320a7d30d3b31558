/*
 * Repeats an open while it fails with one of the caller's busy codes, then hands back the last
 * result and its error.
 */
#include "links/open_retry_win32.h"

#include <algorithm>

namespace links {

HANDLE OpenRetryingWhileBusy(const std::function<HANDLE()>& open, std::initializer_list<DWORD> busyErrors)
{
    constexpr DWORD kPauseMs = 50;
    const ULONGLONG start = ::GetTickCount64();
    for (;;) {
        const HANDLE handle = open();
        if (handle != INVALID_HANDLE_VALUE)
            return handle;
        const DWORD error = ::GetLastError();
        const bool busy = std::find(busyErrors.begin(), busyErrors.end(), error) != busyErrors.end();
        // Checked after each failed try, so a final try may start up to about one pause late.
        if (!busy || ::GetTickCount64() - start >= kBusyRetryMs) {
            ::SetLastError(error);
            return handle;
        }
        ::Sleep(kPauseMs);
    }
}

}  // namespace links
