/*
 * Wraps SendMessageTimeoutW so that callers get a definite outcome from another process's window.
 * Query asks for an answer, and ReadText and WriteText are built on it. Act is for messages whose
 * handler may keep running, and tells that case from a failed send; Settle repeats Act with an
 * empty message.
 */
#include "window_messages.h"

#include <vector>

namespace uidriver {

std::optional<LRESULT> Query(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    DWORD_PTR result = 0;
    if (!::SendMessageTimeoutW(window, message, wparam, lparam, SMTO_NORMAL | SMTO_ABORTIFHUNG, kAnswerTimeoutMs,
                               &result))
        return std::nullopt;
    return static_cast<LRESULT>(result);
}

std::optional<std::wstring> ReadText(HWND window)
{
    // The text may grow between the two messages (a log box being written):
    // the second answer says how much was copied.
    auto length = Query(window, WM_GETTEXTLENGTH);
    if (!length)
        return std::nullopt;
    // One element more for the terminating null, which WM_GETTEXT counts in the size it is given:
    // a length of 5 needs 6.
    std::vector<wchar_t> buffer(static_cast<std::size_t>(*length) + 1);
    auto copied = Query(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()));
    if (!copied)
        return std::nullopt;
    return std::wstring(buffer.data(), static_cast<std::size_t>(*copied));
}

bool WriteText(HWND window, const std::wstring& text)
{
    auto done = Query(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    return done && *done;
}

Delivery Act(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT wait_ms)
{
    if (!::IsWindow(window))
        return Delivery::kFailed;
    DWORD_PTR result = 0;
    ::SetLastError(ERROR_SUCCESS);
    // Without SMTO_ABORTIFHUNG, unlike Query: a thread that seems hung still gets the full
    // wait_ms.
    if (::SendMessageTimeoutW(window, message, wparam, lparam, SMTO_NORMAL, wait_ms, &result))
        return Delivery::kDone;
    const DWORD error = ::GetLastError();
    if (!::IsWindow(window))
        return Delivery::kDone;
    // Windows reports the time-out as ERROR_TIMEOUT; some versions leave
    // the error unset.
    if (error == ERROR_TIMEOUT || error == ERROR_SUCCESS)
        return Delivery::kPending;
    return Delivery::kFailed;
}

Delivery Settle(HWND window, int posted, UINT wait_ms)
{
    for (int round = 0; round < posted + 2; ++round) {
        const Delivery delivery = Act(window, WM_NULL, 0, 0, wait_ms);
        // Leaving once the window is gone keeps kDone; another round's Act would answer kFailed.
        if (delivery != Delivery::kDone || !::IsWindow(window))
            return delivery;
    }
    return Delivery::kDone;
}

}  // namespace uidriver
