// Finding windows of any process: top-level windows by caption (and class),
// the controls of a window by id.
#pragma once

#include <windows.h>

#include <string>

namespace uidriver {

struct WindowQuery {
    std::wstring caption;          // exact
    const wchar_t* cls = nullptr;  // nullptr: any class
    HWND except = nullptr;         // a window not to take
    DWORD process = 0;             // the process it belongs to; 0: any
};

// The first visible top-level window that matches, in Z order (the newest
// box on top comes first), waiting up to timeout_ms for one to appear;
// nullptr when none did.
HWND WaitForTopLevel(const WindowQuery& query, DWORD timeout_ms);

// Waits up to timeout_ms until `window` is destroyed or hidden.
bool WaitUntilGone(HWND window, DWORD timeout_ms);

// The direct child of `parent` whose control id is `id` (compared in 16
// bits, as dialog templates hold them: -1 and 0xFFFF are one id).
HWND ChildById(HWND parent, int id);

// The first descendant of `parent` of window class `cls`.
HWND DescendantOfClass(HWND parent, const wchar_t* cls);

std::wstring ClassOf(HWND window);

}  // namespace uidriver
