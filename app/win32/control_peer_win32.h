// A control of the Win32 dialog as the window's behaviour sees it: one peer
// per child window, speaking the control's own messages (BM_ for buttons
// and check boxes, CB_ for combo boxes, PBM_ for the progress bar, IPM_ for
// the IP address control, WM_SETTEXT/WM_GETTEXT for captions and edit
// boxes). Texts are UTF-8 on the behaviour's side and UTF-16 on the
// window's.
#pragma once
#include "app/dialog_template.h"
#include "app/window_controls.h"
#include "app/win32/windows_api.h"

#include <string>

namespace win32 {

class CWin32ControlPeer : public dlg::IControlPeer {
public:
    CWin32ControlPeer(HWND window, dlg::ItemKind kind) : m_window(window), m_kind(kind) {}

    HWND Window() const { return m_window; }
    dlg::ItemKind Kind() const { return m_kind; }

    void Enable(bool enable) override;
    bool IsEnabled() const override;
    void Show(bool show) override;
    bool IsVisible() const override;
    void SetText(const std::string& text) override;
    std::string GetText() const override;
    void SetCheck(int state) override;
    int GetCheck() const override;
    int GetCurSel() const override;
    void SetRange(int lower, int upper) override;
    void GetRange(int& lower, int& upper) const override;
    void SetPos(int position) override;
    int GetPos() const override;
    void ScrollToEnd() override;
    void SetAddress(std::uint32_t address) override;
    int GetAddress(std::uint32_t& address) const override;
    void SetFocus() override;
    void SelectAllText() override;

private:
    bool IsCheckBox() const { return m_kind == dlg::ItemKind::CheckBox; }

    HWND m_window;
    dlg::ItemKind m_kind;
};

// The text of a window as UTF-8 (WM_GETTEXT).
std::string WindowTextOf(HWND window);
// Sets a window's text from UTF-8 (WM_SETTEXT).
void SetWindowTextUtf8(HWND window, const std::string& text);

}  // namespace win32
