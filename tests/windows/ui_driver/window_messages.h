// Messages to the windows of another process, each with a time-out: a test
// must get an answer line even when the program under test hangs.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace uidriver {

// How long a window may take to answer a query (text, state, a setting).
constexpr UINT kAnswerTimeoutMs = 5000;

// A query's answer; nullopt when the window did not answer in time.
std::optional<LRESULT> Query(HWND window, UINT message, WPARAM wparam = 0, LPARAM lparam = 0);

// The window's text by WM_GETTEXTLENGTH and WM_GETTEXT, which the system
// carries across processes (GetWindowText does not read another process's
// controls).
std::optional<std::wstring> ReadText(HWND window);

bool WriteText(HWND window, const std::wstring& text);

enum class Delivery {
    kDone,     // the handler returned
    kPending,  // still running after the wait: a modal box, most likely
    kFailed,
};

// Sends an action (a click, a close) and waits up to wait_ms for its
// handler. A handler that opens a modal box returns only when the box
// closes: the sender must not wait for that, since it is the one to close
// it. A later query still finds the window's thread past the action,
// because a thread answers sent messages only once it waits for messages
// again: when the handler has returned, or inside the modal box's loop.
// An action that closes the window (the window is gone afterwards) is done.
Delivery Act(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT wait_ms);

// Waits until the window's thread has taken `posted` messages posted to it
// (keys, which only the thread's message loop turns into dialog commands).
// A sent message overtakes posted ones, so one empty message is no marker;
// but each one sent after the answer to the one before is answered only in
// the thread's next wait for messages, and between two such waits the
// thread takes at most one posted message. Messages the loop itself posts
// on the way (a typed character) count too: two more rounds than posted.
Delivery Settle(HWND window, int posted, UINT wait_ms);

}  // namespace uidriver
