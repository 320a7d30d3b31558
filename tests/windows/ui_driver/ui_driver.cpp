// The driver's commands for the program it starts and the window it
// drives: finding them, their controls by id, keys, closing, the picture.
// The boxes and dialogs in front of the window: ui_driver_dialogs.cpp.
#include "ui_driver.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <string_view>

#include "command_words.h"
#include "driver_answers.h"
#include "screenshot.h"
#include "wide_text.h"
#include "window_messages.h"
#include "window_search.h"

namespace uidriver {
namespace {

// The keys by name; any other key by its virtual-key code.
std::optional<UINT> VirtualKey(std::string name)
{
    // The lambda takes unsigned char because toupper is undefined for negative values, which bytes
    // of non-ASCII text can be.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    if (name.rfind("VK_", 0) == 0)
        name.erase(0, 3);
    // Compared after upper-casing and without the VK_ prefix, so "vk_escape", "Escape" and
    // "ESCAPE" all match the first entry.
    static const struct {
        const char* name;
        UINT key;
    } kKeys[] = {
        {"ESCAPE", VK_ESCAPE}, {"RETURN", VK_RETURN}, {"ENTER", VK_RETURN}, {"TAB", VK_TAB},
        {"SPACE", VK_SPACE},   {"UP", VK_UP},         {"DOWN", VK_DOWN},    {"LEFT", VK_LEFT},
        {"RIGHT", VK_RIGHT},   {"DELETE", VK_DELETE}, {"BACK", VK_BACK},    {"F1", VK_F1},
    };
    for (const auto& key : kKeys) {
        if (name == key.name)
            return key.key;
    }
    // Decimal or hexadecimal, from 1 to 254: "0x1B" and "27" both mean Escape. A lone digit is a
    // code too, so "5" is key code 5 and not the digit key, whose code is 0x35.
    auto code = Number(name);
    if (code && *code > 0 && *code < 0xFF)
        return static_cast<UINT>(*code);
    return std::nullopt;
}

}  // namespace

// Looks the first word up in a table, checks the number of arguments and returns the handler's
// answer. Every path returns a complete answer line, so the caller adds only the line end.
std::string CUiDriver::Run(const std::vector<std::string>& words)
{
    if (words.empty())
        return Error("an empty command");
    // The count leaves out the command's own name; the usage text is the answer when the count is
    // wrong.
    struct Command {
        const char* name;
        std::size_t arguments;
        const char* usage;
        std::function<std::string(const std::vector<std::string>&)> run;
    };
    // Handlers receive the whole word list, so a[1] is the first argument. The count in each row
    // must cover the highest index its lambda uses, as the handlers do not check it again.
    const Command commands[] = {
        {"start", 1, "start COMMAND_LINE", [this](const auto& a) { return Start(a[1]); }},
        {"wait-exit", 1, "wait-exit TIMEOUT_MS", [this](const auto& a) { return WaitExit(a[1]); }},
        {"wait-window", 2, "wait-window CAPTION TIMEOUT_MS",
         [this](const auto& a) { return WaitWindow(a[1], a[2]); }},
        {"wait-window-gone", 1, "wait-window-gone TIMEOUT_MS",
         [this](const auto& a) { return WaitGone(m_window, "window", a[1]); }},
        {"click", 1, "click ID", [this](const auto& a) {
             // Current fills error with a finished answer line, so it is returned as it is;
             // wrapping it in Error would double the word "error".
             std::string error;
             const HWND window = Current(m_window, "window", error);
             return window ? Click(window, a[1]) : error;
         }},
        {"text", 1, "text ID", [this](const auto& a) {
             std::string error;
             const HWND window = Current(m_window, "window", error);
             return window ? Text(window, a[1]) : error;
         }},
        {"enabled", 1, "enabled ID", [this](const auto& a) { return Flag(a[1], true); }},
        {"visible", 1, "visible ID", [this](const auto& a) { return Flag(a[1], false); }},
        {"check", 1, "check ID", [this](const auto& a) { return Check(a[1]); }},
        {"set-text", 2, "set-text ID TEXT", [this](const auto& a) { return SetText(a[1], a[2]); }},
        {"window-text", 0, "window-text", [this](const auto&) { return WindowText(); }},
        {"key", 1, "key VK", [this](const auto& a) { return Key(a[1]); }},
        {"close", 0, "close", [this](const auto&) { return Close(); }},
        {"wait-dialog", 2, "wait-dialog CAPTION TIMEOUT_MS",
         [this](const auto& a) { return WaitDialog(a[1], a[2]); }},
        {"wait-dialog-gone", 1, "wait-dialog-gone TIMEOUT_MS",
         [this](const auto& a) { return WaitGone(m_dialog, "dialog", a[1]); }},
        {"dialog-text", 0, "dialog-text", [this](const auto&) { return DialogText(); }},
        {"default-button", 0, "default-button", [this](const auto&) { return DefaultButton(); }},
        {"press", 1, "press ID", [this](const auto& a) { return Press(a[1]); }},
        {"file-dialog", 3, "file-dialog CAPTION PATH TIMEOUT_MS",
         [this](const auto& a) { return FileDialog(a[1], a[2], a[3]); }},
        {"shot", 1, "shot FILE", [this](const auto& a) { return Shot(a[1]); }},
        {"quit", 0, "quit", [this](const auto&) {
             // Only sets the flag, so this command still gets its answer; main asks QuitAsked
             // before it reads another line.
             m_quit = true;
             return Ok();
         }},
    };
    for (const auto& command : commands) {
        if (words[0] != command.name)
            continue;
        // The name itself is one of the words: "click 1001" has two, for one argument. Text with
        // blanks must be quoted or it counts as several.
        if (words.size() != command.arguments + 1)
            return Error(std::string("usage: ") + command.usage);
        return command.run(words);
    }
    // Quoted as JSON so that odd characters in the word cannot break the one-line answer.
    return Error("unknown command " + JsonString(words[0]));
}

// Checks a remembered handle before use and tells apart "never found" from "found but destroyed
// since". The handle comes by value, so a destroyed window stays remembered until a new wait or
// start replaces it.
HWND CUiDriver::Current(HWND window, const char* what, std::string& error) const
{
    if (!window) {
        error = Error(std::string("no current ") + what + ": wait-" + what + " first");
        return nullptr;
    }
    if (!::IsWindow(window)) {
        error = Error(std::string("the ") + what + " is gone");
        return nullptr;
    }
    return window;
}

std::string CUiDriver::Start(const std::string& command_line)
{
    // Only a running program blocks a new start; one that has ended may be replaced.
    if (m_program.Running())
        return Error("the program started before still runs");
    std::string error;
    if (!m_program.Start(Wide(command_line), error))
        return Error(error);
    // These handles belong to windows found before this start, so each must be waited for anew.
    // After a failed start they are kept.
    m_window = nullptr;
    m_dialog = nullptr;
    return Ok(std::to_string(m_program.Id()));
}

std::string CUiDriver::WaitExit(const std::string& timeout)
{
    const auto wait = Milliseconds(timeout);
    if (!wait)
        return Error("TIMEOUT_MS is a number of milliseconds");
    if (!m_program.Started())
        return Error("no program started");
    // The optional is tested and not the code, since exit code 0 is a valid result. A time-out of
    // 0 asks without waiting.
    const auto code = m_program.WaitExit(*wait);
    if (!code)
        return Error("the program still runs after " + timeout + " ms");
    return Ok(std::to_string(*code));
}

std::string CUiDriver::WaitWindow(const std::string& caption, const std::string& timeout)
{
    const auto wait = Milliseconds(timeout);
    if (!wait)
        return Error("TIMEOUT_MS is a number of milliseconds");
    const HWND found = WaitForTopLevel({Wide(caption), nullptr, nullptr, Scope()}, *wait);
    if (!found)
        return Error("no window " + JsonString(caption) + " within " + timeout + " ms");
    // Set only on success: after a time-out the commands go on using the window found earlier.
    m_window = found;
    return Ok(HandleText(found));
}

// Serves both m_window and m_dialog; the reference lets it clear whichever one was passed. Current
// is not used here, because it would answer with an error for a window already gone, the very
// state waited for.
std::string CUiDriver::WaitGone(HWND& window, const char* what, const std::string& timeout)
{
    const auto wait = Milliseconds(timeout);
    if (!wait)
        return Error("TIMEOUT_MS is a number of milliseconds");
    if (!window)
        return Error(std::string("no current ") + what + ": wait-" + what + " first");
    if (!WaitUntilGone(window, *wait))
        return Error(std::string("the ") + what + " is still there after " + timeout + " ms");
    // Cleared only once the window is gone, so after a time-out the same wait can be repeated.
    window = nullptr;
    return Ok();
}

// Takes the parent as an argument and does not read the remembered windows itself; the caller has
// to check it with Current first. An id that is no number gets the same answer as an id without a
// control.
std::string CUiDriver::Click(HWND parent, const std::string& id)
{
    const auto number = Number(id);
    const HWND control = number ? ChildById(parent, static_cast<int>(*number)) : nullptr;
    if (!control)
        return Error("no control " + id);
    // Only what a user could click.
    if (!::IsWindowVisible(control))
        return Error("control " + id + " is hidden");
    if (!::IsWindowEnabled(control))
        return Error("control " + id + " is disabled");
    // The wait is bounded because a handler that opens a modal box returns only when the box is
    // closed, and the driver must be free to take the command that closes it.
    return Delivered(Act(control, BM_CLICK, 0, 0, kActionWaitMs), "the click");
}

std::string CUiDriver::Text(HWND parent, const std::string& id)
{
    const auto number = Number(id);
    const HWND control = number ? ChildById(parent, static_cast<int>(*number)) : nullptr;
    if (!control)
        return Error("no control " + id);
    const auto text = ReadText(control);
    // No answer is different from empty text: an empty control gives ok "".
    if (!text)
        return Error("control " + id + " did not answer");
    return Ok(JsonString(Utf8(*text)));
}

// One lookup for two commands: true asks whether the control is enabled, false whether it is
// visible.
std::string CUiDriver::Flag(const std::string& id, bool enabled)
{
    std::string error;
    const HWND window = Current(m_window, "window", error);
    if (!window)
        return error;
    const auto number = Number(id);
    const HWND control = number ? ChildById(window, static_cast<int>(*number)) : nullptr;
    if (!control)
        return Error("no control " + id);
    // IsWindowVisible also looks at the parents, so a control in a hidden window answers 0 even if
    // it is not hidden itself.
    const bool set = enabled ? ::IsWindowEnabled(control) : ::IsWindowVisible(control);
    return Ok(set ? "1" : "0");
}

std::string CUiDriver::Check(const std::string& id)
{
    std::string error;
    const HWND window = Current(m_window, "window", error);
    if (!window)
        return error;
    const auto number = Number(id);
    const HWND control = number ? ChildById(window, static_cast<int>(*number)) : nullptr;
    if (!control)
        return Error("no control " + id);
    // For a check box the answer is 0 for unchecked, 1 for checked and 2 for the indeterminate
    // state.
    const auto state = Query(control, BM_GETCHECK);
    if (!state)
        return Error("control " + id + " did not answer");
    return Ok(std::to_string(*state));
}

std::string CUiDriver::SetText(const std::string& id, const std::string& text)
{
    std::string error;
    const HWND window = Current(m_window, "window", error);
    if (!window)
        return error;
    const auto number = Number(id);
    const HWND control = number ? ChildById(window, static_cast<int>(*number)) : nullptr;
    if (!control)
        return Error("no control " + id);
    // Only where a user could type.
    if (!::IsWindowEnabled(control))
        return Error("control " + id + " is disabled");
    // The low style bits mean different things in each window class, so the read-only bit counts
    // only together with the class Edit.
    if ((::GetWindowLongW(control, GWL_STYLE) & ES_READONLY) && ClassOf(control) == L"Edit")
        return Error("control " + id + " is read-only");
    if (!WriteText(control, Wide(text)))
        return Error("control " + id + " did not take the text");
    return Ok();
}

std::string CUiDriver::WindowText()
{
    std::string error;
    const HWND window = Current(m_window, "window", error);
    if (!window)
        return error;
    // Read from the window itself, not from a control, so for a framed window this is its caption.
    const auto text = ReadText(window);
    if (!text)
        return Error("the window did not answer");
    return Ok(JsonString(Utf8(*text)));
}

std::string CUiDriver::Key(const std::string& key)
{
    std::string error;
    const HWND window = Current(m_window, "window", error);
    if (!window)
        return error;
    const auto vk = VirtualKey(key);
    if (!vk)
        return Error("no key " + JsonString(key) + ": a name (ESCAPE, RETURN, TAB, ...) or a code");
    // A key goes to the window that has the focus in the driven window's
    // thread, as a typed key does; the dialog's loop (IsDialogMessage) then
    // turns Escape and Enter into its commands.
    GUITHREADINFO info{};
    // GetGUIThreadInfo fails unless the size is set. The window itself stays the target then, and
    // also when the focus is nowhere or in another window of the thread, such as a box.
    info.cbSize = sizeof info;
    HWND target = window;
    if (::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &info) && info.hwndFocus &&
        (info.hwndFocus == window || ::IsChild(window, info.hwndFocus)))
        target = info.hwndFocus;
    // The scan code belongs in bits 16 to 23 and the repeat count of 1 in the low bits. Escape
    // with scan code 1 gives 0x00010001 for the press; the release adds bits 30 and 31, key was
    // down and is going up, for 0xC0010001.
    const LPARAM scan = static_cast<LPARAM>(::MapVirtualKeyW(*vk, MAPVK_VK_TO_VSC)) << 16;
    // Posted and not sent: a sent message would go straight to the window procedure and bypass the
    // message loop that translates keys.
    if (!::PostMessageW(target, WM_KEYDOWN, *vk, scan | 1) ||
        !::PostMessageW(target, WM_KEYUP, *vk, scan | 1 | (LPARAM{1} << 30) | (LPARAM{1} << 31)))
        return Error("the key was not delivered: the window is gone");
    // Posted keys are handled in turn with other posted messages; an empty
    // message sent after them comes back once the thread waits for
    // messages again, which is after the keys or inside a box they opened.
    // A key that ends the window (Enter or Escape on a box) is delivered
    // too: the window is gone because it took the key.
    const Delivery delivery = Act(window, WM_NULL, 0, 0, kActionWaitMs);
    if (delivery == Delivery::kFailed && !::IsWindow(window))
        return Ok();
    // A key that opened a box may leave the empty message unanswered within the wait, which is
    // reported as pending and not as an error.
    return Delivered(delivery, "the key");
}

std::string CUiDriver::Close()
{
    std::string error;
    const HWND window = Current(m_window, "window", error);
    if (!window)
        return error;
    // What the close box sends.
    return Delivered(Act(window, WM_SYSCOMMAND, SC_CLOSE, 0, kActionWaitMs), "the close");
}

std::string CUiDriver::Shot(const std::string& path)
{
    std::string error;
    const HWND window = Current(m_window, "window", error);
    if (!window)
        return error;
    // SaveWindowShot gives a bare reason, so it is wrapped here, unlike the finished line from
    // Current. An existing file at the path is overwritten.
    if (!SaveWindowShot(window, Wide(path), error))
        return Error(error);
    return Ok();
}

}  // namespace uidriver
