// The main dialog and the About box made by Windows' dialog manager from
// the in-memory templates: every control of the table with its id, class,
// styles, visibility, caption and place, in the shell dialog font.
#include "app/dialog_template.h"
#include "app/resource_ids.h"
#include "app/win32/dialog_template_win32.h"
#include "platform/utf8_path.h"

#include <gtest/gtest.h>
#include <commctrl.h>
#include <oleacc.h>
#include <richedit.h>

#include <string>

namespace {

INT_PTR CALLBACK PlainDialogProc(HWND, UINT message, WPARAM, LPARAM)
{
    return message == WM_INITDIALOG ? TRUE : FALSE;
}

// A dialog made from the template, not shown, destroyed with the object.
class CTemplateDialog {
public:
    explicit CTemplateDialog(const dlg::DialogTemplate& tpl) : m_bytes(tpl, res::IDR_MAINFRAME)
    {
        m_window = ::CreateDialogIndirectParamW(::GetModuleHandleW(nullptr), m_bytes.Get(), nullptr, PlainDialogProc, 0);
    }
    ~CTemplateDialog()
    {
        if (m_window)
            ::DestroyWindow(m_window);
    }
    HWND Get() const { return m_window; }

private:
    win32::CDialogTemplateBytes m_bytes;
    HWND m_window = nullptr;
};

std::wstring ClassOf(HWND window)
{
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    return name;
}

std::string TextOf(HWND window)
{
    wchar_t text[256] = {};
    ::GetWindowTextW(window, text, 256);
    return platform::WideToUtf8(text);
}

class WindowTemplateWin32Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(win32::LoadDialogClasses()); }
};

TEST_F(WindowTemplateWin32Test, MainDialogHasEveryControlOfTheTableInPlace)
{
    const dlg::DialogTemplate& tpl = dlg::MainDialogTemplate();
    CTemplateDialog dialog(tpl);
    ASSERT_NE(dialog.Get(), nullptr) << "the dialog manager refused the template: " << ::GetLastError();
    EXPECT_EQ(TextOf(dialog.Get()), "Orvik TQX-5 Firmware Loader v1.2");

    // The controls in creation order: the dialog's children, first to last.
    HWND child = ::GetWindow(dialog.Get(), GW_CHILD);
    for (const dlg::DialogItem& item : tpl.items) {
        SCOPED_TRACE(std::string("control ") + std::to_string(item.id) + " \"" + item.caption + "\"");
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(::GetDlgCtrlID(child), item.id);
        // The dialog manager maps the place and the size each on its own.
        RECT place{item.x, item.y, item.cx, item.cy};
        ::MapDialogRect(dialog.Get(), &place);
        const RECT expected{place.left, place.top, place.left + place.right, place.top + place.bottom};
        RECT actual{};
        ::GetWindowRect(child, &actual);
        ::MapWindowPoints(nullptr, dialog.Get(), reinterpret_cast<POINT*>(&actual), 2);
        EXPECT_EQ(actual.left, expected.left);
        EXPECT_EQ(actual.top, expected.top);
        EXPECT_EQ(actual.right - actual.left, expected.right - expected.left);
        // A combo box's height in the template is that with its list open.
        if (item.kind != dlg::ItemKind::ComboBox) {
            EXPECT_EQ(actual.bottom - actual.top, expected.bottom - expected.top);
        }
        const LONG style = ::GetWindowLongW(child, GWL_STYLE);
        EXPECT_EQ((style & WS_VISIBLE) != 0, item.visible);
        EXPECT_EQ((style & WS_TABSTOP) != 0, (item.style & dlg::kTabStop) != 0);
        if (item.kind != dlg::ItemKind::Edit && item.kind != dlg::ItemKind::ComboBox &&
            item.kind != dlg::ItemKind::IpAddress) {
            EXPECT_EQ(TextOf(child), item.caption);
        }
        child = ::GetWindow(child, GW_HWNDNEXT);
    }
    EXPECT_EQ(child, nullptr) << "more controls than the table has";
}

TEST_F(WindowTemplateWin32Test, ControlsAreOfTheirKind)
{
    CTemplateDialog dialog(dlg::MainDialogTemplate());
    ASSERT_NE(dialog.Get(), nullptr);
    struct Case {
        int id;
        const wchar_t* className;
        LONG styleBits;
    };
    // The scroll bars' WS_VSCROLL comes and goes with what there is to
    // scroll, and the dialog manager draws a border as a sunken edge: the
    // bits below are those that stay as created.
    const Case cases[] = {
        {res::IDC_CONNECT, L"Button", BS_PUSHBUTTON},
        {res::IDC_USB_ENABLE, L"Button", BS_AUTOCHECKBOX},
        {res::IDC_COMM_GROUP, L"Button", BS_GROUPBOX},
        {res::IDC_PROGRESS, PROGRESS_CLASSW, 0},
        {res::IDC_LOG, win32::kLogBoxClass, ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL},
        {res::IDC_VID, L"Edit", ES_READONLY | ES_AUTOHSCROLL},
        {res::IDC_UDP_PORT, L"Edit", ES_AUTOHSCROLL},
        {res::IDC_COM_PORT, L"ComboBox", CBS_DROPDOWN | CBS_SORT},
        {res::IDC_IP_ADDRESS, WC_IPADDRESSW, 0},
        {res::IDC_BAUD_LABEL, L"Static", SS_LEFT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        HWND control = ::GetDlgItem(dialog.Get(), c.id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(_wcsicmp(ClassOf(control).c_str(), c.className), 0) << platform::WideToUtf8(ClassOf(control));
        EXPECT_EQ(::GetWindowLongW(control, GWL_STYLE) & c.styleBits, c.styleBits);
    }
    // The log box has its frame. (The progress bar takes WS_BORDER into a
    // frame of its own drawing, which its styles do not show.)
    HWND log = ::GetDlgItem(dialog.Get(), res::IDC_LOG);
    EXPECT_TRUE((::GetWindowLongW(log, GWL_STYLE) & WS_BORDER) != 0 ||
                (::GetWindowLongW(log, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0);
    // The VID field is read-only: the window alone writes it.
    HWND vid = ::GetDlgItem(dialog.Get(), res::IDC_VID);
    EXPECT_NE(::GetWindowLongW(vid, GWL_STYLE) & ES_READONLY, 0);
}

TEST_F(WindowTemplateWin32Test, LogBoxShowsItsScrollBarAlsoWithNothingToScroll)
{
    CTemplateDialog dialog(dlg::MainDialogTemplate());
    ASSERT_NE(dialog.Get(), nullptr);
    HWND log = ::GetDlgItem(dialog.Get(), res::IDC_LOG);
    ASSERT_NE(log, nullptr);
    // The scroll bar is drawn, greyed, while the box is empty, as the
    // template's box (and the window on Linux) has it; it stays when lines
    // come.
    auto scrollBarShown = [log] {
        SCROLLBARINFO bar{};
        bar.cbSize = sizeof(bar);
        return ::GetScrollBarInfo(log, OBJID_VSCROLL, &bar) && !(bar.rgstate[0] & STATE_SYSTEM_INVISIBLE);
    };
    EXPECT_NE(::GetWindowLongW(log, GWL_STYLE) & ES_DISABLENOSCROLL, 0);
    EXPECT_TRUE(scrollBarShown()) << "empty";
    ::SendMessageW(log, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"Device connected\r"));
    EXPECT_TRUE(scrollBarShown()) << "one line";
}

TEST_F(WindowTemplateWin32Test, MainFrameIsAFixedDialogWithItsOwnTaskBarButton)
{
    CTemplateDialog dialog(dlg::MainDialogTemplate());
    ASSERT_NE(dialog.Get(), nullptr);
    const LONG style = ::GetWindowLongW(dialog.Get(), GWL_STYLE);
    const LONG exStyle = ::GetWindowLongW(dialog.Get(), GWL_EXSTYLE);
    EXPECT_EQ(style & (WS_POPUP | WS_CAPTION | WS_SYSMENU), WS_POPUP | WS_CAPTION | WS_SYSMENU);
    EXPECT_EQ(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME), 0);
    EXPECT_NE(exStyle & WS_EX_APPWINDOW, 0);
    EXPECT_NE(exStyle & WS_EX_DLGMODALFRAME, 0);
    // The client area is the template's 408 x 190 dialog units.
    RECT units{0, 0, 408, 190};
    ::MapDialogRect(dialog.Get(), &units);
    RECT client{};
    ::GetClientRect(dialog.Get(), &client);
    EXPECT_EQ(client.right, units.right);
    EXPECT_EQ(client.bottom, units.bottom);
}

TEST_F(WindowTemplateWin32Test, DialogFontIsTheShellDialogFontAtEightPoints)
{
    CTemplateDialog dialog(dlg::MainDialogTemplate());
    ASSERT_NE(dialog.Get(), nullptr);
    const auto font = reinterpret_cast<HFONT>(::SendMessageW(dialog.Get(), WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    LOGFONTW face{};
    ASSERT_NE(::GetObjectW(font, sizeof(face), &face), 0);
    HDC screen = ::GetDC(nullptr);
    const int pixelsPerInch = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    EXPECT_EQ(-face.lfHeight, ::MulDiv(8, pixelsPerInch, 72));
    // "MS Shell Dlg" with DS_SHELLFONT: the system's shell font (Tahoma,
    // Segoe UI or what the system maps it to), never the old System font.
    EXPECT_NE(std::wstring(face.lfFaceName), L"System");
}

TEST_F(WindowTemplateWin32Test, AboutBoxShowsTheIconTheVersionAndAnOkButton)
{
    CTemplateDialog dialog(dlg::AboutDialogTemplate());
    ASSERT_NE(dialog.Get(), nullptr);
    EXPECT_EQ(TextOf(dialog.Get()), "About TQX-5 Firmware loader");
    HWND ok = ::GetDlgItem(dialog.Get(), IDOK);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(::GetWindowLongW(ok, GWL_STYLE) & BS_DEFPUSHBUTTON, BS_DEFPUSHBUTTON);
    HWND icon = ::GetWindow(dialog.Get(), GW_CHILD);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(::GetWindowLongW(icon, GWL_STYLE) & SS_TYPEMASK, SS_ICON);
    const LONG style = ::GetWindowLongW(dialog.Get(), GWL_STYLE);
    EXPECT_EQ(style & WS_VISIBLE, 0);  // shown when it runs, centred over the main window
}

}  // namespace
