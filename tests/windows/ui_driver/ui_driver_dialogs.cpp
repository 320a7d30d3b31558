// The driver's commands for the boxes and common dialogs in front of the
// driven window: finding them, reading a box, pressing its buttons, and
// answering the open-file dialog.
#include "ui_driver.h"

#include "command_words.h"
#include "driver_answers.h"
#include "wide_text.h"
#include "window_messages.h"
#include "window_search.h"

namespace uidriver {
namespace {

// The file-name field of the open-file dialog: the combo box cmb13 of the
// Explorer-style dialog, the edit edt1 of the old style.
constexpr int kFileNameCombo = 0x47C;
constexpr int kFileNameEdit = 0x480;

// The file-name field of an open-file dialog, if `dialog` is one.
HWND FileNameField(HWND dialog)
{
    if (const HWND combo = ChildById(dialog, kFileNameCombo); combo && ::IsWindowVisible(combo)) {
        if (const HWND edit = DescendantOfClass(combo, L"Edit"))
            return edit;
    }
    const HWND edit = ChildById(dialog, kFileNameEdit);
    return edit && ::IsWindowVisible(edit) ? edit : nullptr;
}

}  // namespace

std::string CUiDriver::WaitDialog(const std::string& caption, const std::string& timeout)
{
    const auto wait = Milliseconds(timeout);
    if (!wait)
        return Error("TIMEOUT_MS is a number of milliseconds");
    // The dialog class; never the driven window itself, which may be a
    // dialog of the same caption.
    const HWND found = WaitForTopLevel({Wide(caption), L"#32770", m_window, Scope()}, *wait);
    if (!found)
        return Error("no dialog " + JsonString(caption) + " within " + timeout + " ms");
    m_dialog = found;
    return Ok(HandleText(found));
}

std::string CUiDriver::DialogText()
{
    std::string error;
    const HWND dialog = Current(m_dialog, "dialog", error);
    if (!dialog)
        return error;
    // A message box's text is the static control 0xFFFF; the icon is a
    // static too, without text.
    HWND text = ChildById(dialog, 0xFFFF);
    if (!text || ClassOf(text) != L"Static" || (::GetWindowLongW(text, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
        text = nullptr;
        for (HWND child = ::GetWindow(dialog, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
            if (ClassOf(child) == L"Static" && (::GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON &&
                ::GetWindowTextLengthW(child) > 0) {
                text = child;
                break;
            }
        }
    }
    if (!text)
        return Error("the dialog has no static text");
    const auto read = ReadText(text);
    if (!read)
        return Error("the dialog did not answer");
    return Ok(JsonString(Utf8(*read)));
}

std::string CUiDriver::DefaultButton()
{
    std::string error;
    const HWND dialog = Current(m_dialog, "dialog", error);
    if (!dialog)
        return error;
    // The button Enter presses: the push button that has the focus, else
    // the one drawn as default, else the dialog's default id. A box keeps
    // the buttons it does not show (hidden), and its default id may name
    // one of them.
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (::GetGUIThreadInfo(::GetWindowThreadProcessId(dialog, nullptr), &info) && info.hwndFocus &&
        ::GetParent(info.hwndFocus) == dialog && ClassOf(info.hwndFocus) == L"Button") {
        const LONG type = ::GetWindowLongW(info.hwndFocus, GWL_STYLE) & BS_TYPEMASK;
        if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON)
            return Ok(std::to_string(::GetDlgCtrlID(info.hwndFocus)));
    }
    for (HWND child = ::GetWindow(dialog, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        if (ClassOf(child) == L"Button" && ::IsWindowVisible(child) &&
            (::GetWindowLongW(child, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
            return Ok(std::to_string(::GetDlgCtrlID(child)));
    }
    const auto answer = Query(dialog, DM_GETDEFID);
    if (answer && HIWORD(*answer) == DC_HASDEFID) {
        const HWND button = ChildById(dialog, LOWORD(*answer));
        if (button && ::IsWindowVisible(button))
            return Ok(std::to_string(LOWORD(*answer)));
    }
    return Error("the dialog has no default button");
}

std::string CUiDriver::Press(const std::string& id)
{
    std::string error;
    const HWND dialog = Current(m_dialog, "dialog", error);
    if (!dialog)
        return error;
    const auto number = Number(id);
    if (!number)
        return Error("ID is a number: IDOK 1, IDCANCEL 2, IDYES 6, IDNO 7");
    if (ChildById(dialog, static_cast<int>(*number)))
        return Click(dialog, id);
    // A box without that button still takes its command (Cancel of a box
    // with OK only, as Escape would give it).
    if (!::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(*number), BN_CLICKED), 0))
        return Error("the command was not delivered: the dialog is gone");
    return Ok();
}

std::string CUiDriver::FileDialog(const std::string& caption, const std::string& path, const std::string& timeout)
{
    const auto wait = Milliseconds(timeout);
    if (!wait)
        return Error("TIMEOUT_MS is a number of milliseconds");
    const auto deadline = ::GetTickCount64() + *wait;
    // The dialog with that caption that has a file-name field: the boxes
    // the file dialog shows carry its caption too.
    HWND dialog = nullptr;
    HWND field = nullptr;
    for (HWND except = m_window;;) {
        const ULONGLONG now = ::GetTickCount64();
        dialog = WaitForTopLevel({Wide(caption), L"#32770", except, Scope()},
                                 static_cast<DWORD>(deadline > now ? deadline - now : 0));
        if (!dialog)
            return Error("no file dialog " + JsonString(caption) + " within " + timeout + " ms");
        field = FileNameField(dialog);
        if (field)
            break;
        ::Sleep(50);
    }
    // A box of the dialog's own still in front of it (a name refused
    // before) takes the input until it is closed.
    while (!::IsWindowEnabled(dialog)) {
        if (::GetTickCount64() >= deadline)
            return Error("the file dialog takes no input: a box is in front of it");
        ::Sleep(50);
    }
    if (!WriteText(field, Wide(path)))
        return Error("the file-name field did not take the path");
    const HWND open = ChildById(dialog, IDOK);
    if (!open || Act(open, BM_CLICK, 0, 0, kActionWaitMs) == Delivery::kFailed)
        return Error("the dialog has no Open button");
    // The dialog closes, or refuses the name (no such file) with a box of
    // its own in front. That box is closed, the file dialog stays open,
    // and the answer says what the box said.
    while (::IsWindow(dialog) && ::IsWindowVisible(dialog)) {
        for (HWND box = ::GetWindow(dialog, GW_HWNDFIRST); box; box = ::GetWindow(box, GW_HWNDNEXT)) {
            if (box == dialog || ::GetWindow(box, GW_OWNER) != dialog || !::IsWindowVisible(box) ||
                ClassOf(box) != L"#32770")
                continue;
            std::string said;
            if (const HWND text = ChildById(box, 0xFFFF)) {
                if (auto read = ReadText(text))
                    said = ": " + JsonString(Utf8(*read));
            }
            // Gone before the answer: the next try must find the dialog
            // itself taking input again.
            ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            const ULONGLONG now = ::GetTickCount64();
            WaitUntilGone(box, static_cast<DWORD>(deadline > now ? deadline - now : 0));
            return Error("the file dialog refused the name" + said);
        }
        if (::GetTickCount64() >= deadline)
            return Error("the file dialog is still open after " + timeout + " ms");
        ::Sleep(50);
    }
    return Ok();
}

}  // namespace uidriver
