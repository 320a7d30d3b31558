/*
 * Finds windows by enumerating them and comparing visibility, process, class and caption.
 * WaitForTopLevel and WaitUntilGone poll against a steady-clock deadline, so a change is noticed
 * up to one poll interval late. The enumeration callbacks get their criteria, and hand back the
 * window found, through a small struct on the caller's stack, passed as LPARAM.
 */
#include "window_search.h"

#include <chrono>
#include <thread>

namespace uidriver {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(50);

struct Search {
    const WindowQuery* query;
    HWND found = nullptr;
};

// The caption as the system keeps it: no message to the window, so a
// window whose thread is busy does not hold the search up.
std::wstring CaptionOf(HWND window)
{
    // A caption over 511 characters is cut here, so it cannot equal a longer one asked for.
    wchar_t text[512];
    const int length = ::InternalGetWindowText(window, text, static_cast<int>(std::size(text)));
    return std::wstring(text, static_cast<std::size_t>(length > 0 ? length : 0));
}

BOOL CALLBACK Match(HWND window, LPARAM context)
{
    auto* search = reinterpret_cast<Search*>(context);
    const WindowQuery& query = *search->query;
    if (window == query.except || !::IsWindowVisible(window))
        return TRUE;
    if (query.process) {
        DWORD process = 0;
        ::GetWindowThreadProcessId(window, &process);
        if (process != query.process)
            return TRUE;
    }
    // The null test must come first: a wstring cannot be compared with a null pointer.
    if (query.cls && ClassOf(window) != query.cls)
        return TRUE;
    if (CaptionOf(window) != query.caption)
        return TRUE;
    search->found = window;
    // FALSE ends the enumeration, so the first match in Z order is kept and no later window
    // replaces it.
    return FALSE;
}

struct ClassSearch {
    const wchar_t* cls;
    HWND found = nullptr;
};

BOOL CALLBACK MatchClass(HWND window, LPARAM context)
{
    auto* search = reinterpret_cast<ClassSearch*>(context);
    if (ClassOf(window) != search->cls)
        return TRUE;
    search->found = window;
    return FALSE;
}

}  // namespace

std::wstring ClassOf(HWND window)
{
    wchar_t name[256];
    const int length = ::GetClassNameW(window, name, static_cast<int>(std::size(name)));
    // A failed call gives length 0 and so an empty name, for instance when the window has just
    // been destroyed.
    return std::wstring(name, static_cast<std::size_t>(length > 0 ? length : 0));
}

HWND WaitForTopLevel(const WindowQuery& query, DWORD timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        Search search{&query};
        ::EnumWindows(Match, reinterpret_cast<LPARAM>(&search));
        if (search.found)
            return search.found;
        // Tested only after a search, so a timeout of 0 still looks once; FileDialog passes 0 when
        // its deadline is over.
        if (std::chrono::steady_clock::now() >= deadline)
            return nullptr;
        std::this_thread::sleep_for(kPollInterval);
    }
}

bool WaitUntilGone(HWND window, DWORD timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (::IsWindow(window) && ::IsWindowVisible(window)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

HWND ChildById(HWND parent, int id)
{
    for (HWND child = ::GetWindow(parent, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        if ((::GetDlgCtrlID(child) & 0xFFFF) == (id & 0xFFFF))
            return child;
    }
    return nullptr;
}

HWND DescendantOfClass(HWND parent, const wchar_t* cls)
{
    // EnumChildWindows also visits children of children, which ChildById does not, so an edit
    // nested deeper inside a combo box is found.
    ClassSearch search{cls};
    ::EnumChildWindows(parent, MatchClass, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

}  // namespace uidriver
