// Opening a device that another program may hold for a moment. Windows
// refuses an open while any program holds the device in a share mode that
// excludes it: a second loader, but also a vendor tool, or a tool that
// opens every HID device or COM port while it lists them and lets go at
// once. Such a refusal is tried again for about half a second before it
// counts.
#pragma once
#include <windows.h>

#include <functional>
#include <initializer_list>

namespace links {

constexpr DWORD kBusyRetryMs = 500;

// Calls `open` (a CreateFileW) until it gives a handle, fails with an error
// that is not in `busyErrors`, or kBusyRetryMs have passed. Returns the last
// handle; GetLastError() is that of the last call.
HANDLE OpenRetryingWhileBusy(const std::function<HANDLE()>& open, std::initializer_list<DWORD> busyErrors);

}  // namespace links
