// The Qt host's peer of one control: what the behaviour's wrappers ask of a
// control, carried out on the Qt widget the dialog builder made for it.
#pragma once
#include "app/window_controls.h"

#include <QPointer>
#include <QWidget>

class CQtControlPeer final : public dlg::IControlPeer {
public:
    explicit CQtControlPeer(QWidget* widget) : m_widget(widget) {}

    QWidget* Widget() const { return m_widget.data(); }

    void Enable(bool enable) override;
    bool IsEnabled() const override;
    // The control's own visibility, as the template and ShowWindow set it,
    // whether or not the dialog is on the screen yet.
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
    QPointer<QWidget> m_widget;
};
