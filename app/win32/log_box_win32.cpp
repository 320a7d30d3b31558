#include "app/win32/log_box_win32.h"

#include "app/log_line_tone.h"
#include "platform/utf8_path.h"

#include <commctrl.h>
#include <richedit.h>

namespace win32 {
namespace {

// Whether the box is drawn on a dark background (the theme's window colour).
bool DarkBackground()
{
    const COLORREF background = ::GetSysColor(COLOR_WINDOW);
    const int lightness = (GetRValue(background) * 299 + GetGValue(background) * 587 + GetBValue(background) * 114) / 1000;
    return lightness < 128;
}

void SetInsertionColour(HWND box, LineTone tone)
{
    CHARFORMAT2W format{};
    format.cbSize = sizeof(format);
    format.dwMask = CFM_COLOR;
    switch (tone) {
    case LineTone::Success:
        format.crTextColor = DarkBackground() ? CWin32LogBox::kSuccessColourOnDark : CWin32LogBox::kSuccessColour;
        break;
    case LineTone::Failure:
        format.crTextColor = DarkBackground() ? CWin32LogBox::kFailureColourOnDark : CWin32LogBox::kFailureColour;
        break;
    case LineTone::Plain:
        format.dwEffects = CFE_AUTOCOLOR;  // the system's text colour
        break;
    }
    ::SendMessageW(box, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
}

constexpr UINT_PTR kEnterSubclass = 1;

// What the dialog manager does with Enter where no control keeps it: the
// dialog's default command (OK, as the window has no default button).
void PressDialogDefault(HWND box)
{
    HWND dialog = ::GetParent(box);
    const LRESULT defaultId = ::SendMessageW(dialog, DM_GETDEFID, 0, 0);
    const int id = HIWORD(defaultId) == DC_HASDEFID ? LOWORD(defaultId) : IDOK;
    HWND button = ::GetDlgItem(dialog, id);
    if (button && !::IsWindowEnabled(button))
        return;
    ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

// Enter in the log box is the dialog's. A RichEdit in a dialog asks for
// every key, Enter included, and then does nothing with it in a read-only
// box; here Enter gives the dialog's OK command, as it does from a check
// box or an edit field: the exit question.
LRESULT CALLBACK EnterToDialog(HWND box, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR)
{
    switch (message) {
    case WM_KEYDOWN:
        if (wParam == VK_RETURN) {
            PressDialogDefault(box);
            return 0;
        }
        break;
    case WM_CHAR:
        if (wParam == L'\r')
            return 0;  // Enter's character: no line break either
        break;
    case WM_NCDESTROY:
        ::RemoveWindowSubclass(box, EnterToDialog, id);
        break;
    default:
        break;
    }
    return ::DefSubclassProc(box, message, wParam, lParam);
}

}  // namespace

CWin32LogBox::CWin32LogBox(HWND window) : CWin32ControlPeer(window, dlg::ItemKind::Edit)
{
    ::SetWindowSubclass(window, EnterToDialog, kEnterSubclass, 0);
    // No limit but memory, as the behaviour's text has none; no undo
    // history for a box nobody types in.
    ::SendMessageW(window, EM_EXLIMITTEXT, 0, 0x7FFFFFFE);
    ::SendMessageW(window, EM_SETUNDOLIMIT, 0, 0);
}

void CWin32LogBox::SetText(const std::string& text)
{
    if (text == m_text)
        return;
    // A log only grows between clears: the new lines go after the old ones,
    // which keeps the colours set and the view where it is. The old text
    // must end a line, so that no CR LF is split between the two.
    const bool grows = text.size() > m_text.size() && text.compare(0, m_text.size(), m_text) == 0 &&
                       (m_text.empty() || m_text.back() == '\n');
    if (!grows) {
        ::SendMessageW(Window(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
        m_text.clear();
    }
    AppendLines(text.substr(m_text.size()));
    m_text = text;
}

void CWin32LogBox::AppendLines(const std::string& text)
{
    HWND box = Window();
    std::size_t start = 0;
    while (start < text.size()) {
        // One line: up to and with its end (LF, CR LF or a lone CR).
        std::size_t end = text.find_first_of("\r\n", start);
        std::size_t next = text.size();
        if (end == std::string::npos) {
            end = text.size();
        } else {
            next = end + 1;
            if (text[end] == '\r' && next < text.size() && text[next] == '\n')
                ++next;
        }
        const std::string line = text.substr(start, end - start);
        // RichEdit ends a paragraph with CR; every line end becomes one.
        std::wstring shown = platform::Utf8ToWide(line);
        if (next > end)
            shown += L'\r';
        MoveCaretToEnd();
        SetInsertionColour(box, ToneOf(line));
        ::SendMessageW(box, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(shown.c_str()));
        start = next;
    }
}

void CWin32LogBox::MoveCaretToEnd()
{
    // The count of characters as the box keeps them (a line end is one).
    GETTEXTLENGTHEX count{};
    count.flags = GTL_PRECISE | GTL_NUMCHARS;
    count.codepage = 1200;  // UTF-16
    const auto length = static_cast<LONG>(::SendMessageW(Window(), EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&count), 0));
    CHARRANGE end{length, length};
    ::SendMessageW(Window(), EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&end));
}

void CWin32LogBox::ScrollToEnd()
{
    MoveCaretToEnd();
    ::SendMessageW(Window(), EM_SCROLLCARET, 0, 0);
}

}  // namespace win32
