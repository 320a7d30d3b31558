// The window's controls as the behaviour sees them: thin value wrappers over
// a control that a host made (a Qt widget, a Win32 child window, a test's
// fake). A wrapper holds only a pointer to the control's peer; the peer
// belongs to the host and lives as long as the dialog. A wrapper that is not
// attached yet does nothing and answers with empty values, so no handler can
// crash on a control the host did not make.
//
// The member functions are defined here, inline: in a file that includes
// <windows.h> first, its macros rename SetWindowText and GetWindowText, and
// inline definitions keep that harmless. A host file that includes it after
// this header cannot call those two by name; a host talks to its own peers.
#pragma once
#include <cstdint>
#include <string>

namespace dlg {

// Check states of a check box, as the data exchange stores them.
constexpr int kUnchecked = 0;
constexpr int kChecked = 1;
constexpr int kIndeterminate = 2;

// One control of the dialog, implemented by a host. Text is UTF-8. An
// operation that does not apply to the control's kind does nothing (and a
// query answers 0, empty or false).
class IControlPeer {
public:
    virtual ~IControlPeer() = default;

    virtual void Enable(bool enable) = 0;
    virtual bool IsEnabled() const = 0;
    virtual void Show(bool show) = 0;
    virtual bool IsVisible() const = 0;
    // The caption of a button or check box, the text of an edit box (the
    // log box keeps the text byte for byte, CR LF line ends included).
    virtual void SetText(const std::string& text) = 0;
    virtual std::string GetText() const = 0;
    // A check box: kUnchecked, kChecked or kIndeterminate.
    virtual void SetCheck(int state) = 0;
    virtual int GetCheck() const = 0;
    // A combo box: the selected entry, -1 for none.
    virtual int GetCurSel() const = 0;
    // The progress bar.
    virtual void SetRange(int lower, int upper) = 0;
    virtual void GetRange(int& lower, int& upper) const = 0;
    virtual void SetPos(int position) = 0;
    virtual int GetPos() const = 0;
    // A multi-line edit box: the caret after the last character, scrolled
    // into view, so the newest line is the one shown.
    virtual void ScrollToEnd() = 0;
    // The IPv4 address control, host order with the first number in the
    // most significant byte. GetAddress answers how many of the four fields
    // are not blank; a blank field counts as 0.
    virtual void SetAddress(std::uint32_t address) = 0;
    virtual int GetAddress(std::uint32_t& address) const = 0;
    // The keyboard focus on the control; an edit box's text selected, as a
    // failed exchange shows the field to correct.
    virtual void SetFocus() = 0;
    virtual void SelectAllText() = 0;
};

// Commands of CWnd::ShowWindow, with Windows' numbers.
constexpr int kSwHide = 0;
constexpr int kSwShow = 5;

}  // namespace dlg

// Any control: enabled state, visibility, caption or text, focus.
class CWnd {
public:
    CWnd() = default;
    explicit CWnd(dlg::IControlPeer* peer) : m_peer(peer) {}

    void Attach(dlg::IControlPeer* peer) { m_peer = peer; }
    dlg::IControlPeer* GetPeer() const { return m_peer; }

    // Returns whether the control was disabled before, as Windows does.
    bool EnableWindow(bool enable = true)
    {
        if (!m_peer)
            return false;
        const bool wasDisabled = !m_peer->IsEnabled();
        m_peer->Enable(enable);
        return wasDisabled;
    }
    bool IsWindowEnabled() const { return m_peer && m_peer->IsEnabled(); }
    // dlg::kSwHide hides, anything else shows; returns whether the control
    // was visible before.
    bool ShowWindow(int command)
    {
        if (!m_peer)
            return false;
        const bool wasVisible = m_peer->IsVisible();
        m_peer->Show(command != dlg::kSwHide);
        return wasVisible;
    }
    bool IsWindowVisible() const { return m_peer && m_peer->IsVisible(); }
    void SetWindowText(const std::string& text)
    {
        if (m_peer)
            m_peer->SetText(text);
    }
    std::string GetWindowText() const { return m_peer ? m_peer->GetText() : std::string(); }
    void SetFocus()
    {
        if (m_peer)
            m_peer->SetFocus();
    }

protected:
    dlg::IControlPeer* m_peer = nullptr;
};

// A push button or a check box.
class CButton : public CWnd {
public:
    using CWnd::CWnd;
    int GetCheck() const { return m_peer ? m_peer->GetCheck() : dlg::kUnchecked; }
    void SetCheck(int state)
    {
        if (m_peer)
            m_peer->SetCheck(state);
    }
};

class CComboBox : public CWnd {
public:
    using CWnd::CWnd;
    // The selected entry; -1 when none is selected.
    int GetCurSel() const { return m_peer ? m_peer->GetCurSel() : -1; }
};

class CEdit : public CWnd {
public:
    using CWnd::CWnd;
    // The caret after the last character and the newest line in view.
    void ScrollCaretToEnd()
    {
        if (m_peer)
            m_peer->ScrollToEnd();
    }
};

class CProgressCtrl : public CWnd {
public:
    using CWnd::CWnd;
    void SetRange32(int lower, int upper)
    {
        if (m_peer)
            m_peer->SetRange(lower, upper);
    }
    void GetRange(int& lower, int& upper) const
    {
        lower = 0;
        upper = 0;
        if (m_peer)
            m_peer->GetRange(lower, upper);
    }
    // Returns the position before.
    int SetPos(int position)
    {
        if (!m_peer)
            return 0;
        const int before = m_peer->GetPos();
        m_peer->SetPos(position);
        return before;
    }
    int GetPos() const { return m_peer ? m_peer->GetPos() : 0; }
};

class CIPAddressCtrl : public CWnd {
public:
    using CWnd::CWnd;
    void SetAddress(std::uint32_t address)
    {
        if (m_peer)
            m_peer->SetAddress(address);
    }
    // How many of the four fields are not blank.
    int GetAddress(std::uint32_t& address) const
    {
        address = 0;
        return m_peer ? m_peer->GetAddress(address) : 0;
    }
};
