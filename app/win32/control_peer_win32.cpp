/*
 * Carries out a control's operations as Win32 calls and messages on one window handle, converting
 * between the UTF-8 the callers use and the UTF-16 the wide API expects. Nearly all state lives in
 * the window itself, so getters ask it afresh instead of returning a cached value. Operations that
 * suit one sort of control check for it first, because messages numbered from WM_USER up mean
 * different things to different window classes. On another sort of control, setters do nothing and
 * getters return a neutral value.
 */
#include "app/win32/control_peer_win32.h"

#include "platform/utf8_path.h"

#include <commctrl.h>

namespace win32 {

std::string WindowTextOf(HWND window)
{
    const auto length = static_cast<std::size_t>(::SendMessageW(window, WM_GETTEXTLENGTH, 0, 0));
    // WM_GETTEXTLENGTH leaves out the terminating null that WM_GETTEXT writes, hence one more
    // element.
    std::wstring text(length + 1, L'\0');
    const auto copied = static_cast<std::size_t>(
        ::SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(text.size()), reinterpret_cast<LPARAM>(text.data())));
    // Cuts the terminator off, and any excess if fewer characters arrived than announced: for
    // "COM3" the buffer holds 5, 4 are copied, and 4 remain.
    text.resize(copied < text.size() ? copied : length);
    return platform::WideToUtf8(text);
}

void SetWindowTextUtf8(HWND window, const std::string& text)
{
    // The pointer stays valid long enough because SendMessageW returns only after the window has
    // handled the text.
    const std::wstring wide = platform::Utf8ToWide(text);
    ::SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
}

void CWin32ControlPeer::Enable(bool enable)
{
    ::EnableWindow(m_window, enable ? TRUE : FALSE);
}

bool CWin32ControlPeer::IsEnabled() const
{
    return ::IsWindowEnabled(m_window) != FALSE;
}

void CWin32ControlPeer::Show(bool show)
{
    ::ShowWindow(m_window, show ? SW_SHOW : SW_HIDE);
}

bool CWin32ControlPeer::IsVisible() const
{
    // The control's own flag, as for a control of a dialog not shown yet.
    return (::GetWindowLongW(m_window, GWL_STYLE) & WS_VISIBLE) != 0;
}

void CWin32ControlPeer::SetText(const std::string& text)
{
    // An unchanged text is not set again: an edit box would move its caret,
    // and a caption would flicker.
    if (WindowTextOf(m_window) != text)
        SetWindowTextUtf8(m_window, text);
}

std::string CWin32ControlPeer::GetText() const
{
    return WindowTextOf(m_window);
}

void CWin32ControlPeer::SetCheck(int state)
{
    if (IsCheckBox())
        ::SendMessageW(m_window, BM_SETCHECK, static_cast<WPARAM>(state), 0);
}

int CWin32ControlPeer::GetCheck() const
{
    if (!IsCheckBox())
        return dlg::kUnchecked;
    return static_cast<int>(::SendMessageW(m_window, BM_GETCHECK, 0, 0));
}

int CWin32ControlPeer::GetCurSel() const
{
    // The same value as CB_ERR, so callers have a single "no selection" to test for.
    if (m_kind != dlg::ItemKind::ComboBox)
        return -1;
    return static_cast<int>(::SendMessageW(m_window, CB_GETCURSEL, 0, 0));  // CB_ERR (-1): none
}

void CWin32ControlPeer::SetRange(int lower, int upper)
{
    // The 32-bit message is needed for large totals; PBM_SETRANGE packs each limit into 16 bits.
    if (m_kind == dlg::ItemKind::ProgressBar)
        ::SendMessageW(m_window, PBM_SETRANGE32, static_cast<WPARAM>(lower), static_cast<LPARAM>(upper));
}

void CWin32ControlPeer::GetRange(int& lower, int& upper) const
{
    lower = 0;
    upper = 0;
    if (m_kind != dlg::ItemKind::ProgressBar)
        return;
    PBRANGE range{};
    ::SendMessageW(m_window, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
    lower = range.iLow;
    upper = range.iHigh;
}

void CWin32ControlPeer::SetPos(int position)
{
    if (m_kind == dlg::ItemKind::ProgressBar)
        ::SendMessageW(m_window, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

int CWin32ControlPeer::GetPos() const
{
    if (m_kind != dlg::ItemKind::ProgressBar)
        return 0;
    return static_cast<int>(::SendMessageW(m_window, PBM_GETPOS, 0, 0));
}

void CWin32ControlPeer::ScrollToEnd()
{
    if (m_kind != dlg::ItemKind::Edit)
        return;
    // Both selection ends go to the text length, which selects nothing and puts the caret last;
    // EM_SCROLLCARET must follow, as it scrolls to wherever the caret is.
    const LRESULT length = ::SendMessageW(m_window, WM_GETTEXTLENGTH, 0, 0);
    ::SendMessageW(m_window, EM_SETSEL, static_cast<WPARAM>(length), length);
    ::SendMessageW(m_window, EM_SCROLLCARET, 0, 0);
}

void CWin32ControlPeer::SetAddress(std::uint32_t address)
{
    // The IP address control keeps the first number in the most significant
    // byte, as the behaviour does.
    if (m_kind == dlg::ItemKind::IpAddress)
        ::SendMessageW(m_window, IPM_SETADDRESS, 0, static_cast<LPARAM>(address));
}

// Returns how many of the four fields are filled in, so 0 tells an empty control from a typed
// 0.0.0.0.
int CWin32ControlPeer::GetAddress(std::uint32_t& address) const
{
    address = 0;
    if (m_kind != dlg::ItemKind::IpAddress)
        return 0;
    // DWORD is unsigned long, a different type from std::uint32_t, so the control writes to a
    // local first.
    DWORD value = 0;
    const auto filled = static_cast<int>(::SendMessageW(m_window, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&value)));
    address = value;
    return filled;
}

void CWin32ControlPeer::SetFocus()
{
    // In a dialog the focus moves through WM_NEXTDLGCTL, which also keeps
    // the default button right.
    if (HWND dialog = ::GetParent(m_window))
        ::SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(m_window), TRUE);
}

void CWin32ControlPeer::SelectAllText()
{
    if (m_kind == dlg::ItemKind::Edit)
        ::SendMessageW(m_window, EM_SETSEL, 0, -1);
}

}  // namespace win32
