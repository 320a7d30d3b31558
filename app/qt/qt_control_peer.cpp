/*
 * Carries out general control requests on whatever Qt widget the peer holds, finding its real type
 * with qobject_cast at the moment of the call. A request that does not suit the widget does
 * nothing, and a query that does not suit it gives a neutral answer such as 0, -1 or an empty
 * string. The same happens once the widget is destroyed, because the guarded pointer then reads as
 * null and the casts fail.
 */
#include "app/qt/qt_control_peer.h"

#include "app/qt/ip_address_edit.h"
#include "app/qt/log_edit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>

void CQtControlPeer::Enable(bool enable)
{
    if (m_widget)
        m_widget->setEnabled(enable);
}

bool CQtControlPeer::IsEnabled() const
{
    return m_widget && m_widget->isEnabled();
}

void CQtControlPeer::Show(bool show)
{
    if (m_widget)
        m_widget->setVisible(show);
}

bool CQtControlPeer::IsVisible() const
{
    return m_widget && !m_widget->isHidden();
}

void CQtControlPeer::SetText(const std::string& text)
{
    // The log comes first and takes the raw string: it keeps the text byte for byte, so GetText
    // gives back the same CR LF line ends.
    if (auto* log = qobject_cast<CLogEdit*>(m_widget)) {
        log->SetWindowText(text);
        return;
    }
    const QString shown = QString::fromStdString(text);
    if (auto* edit = qobject_cast<QLineEdit*>(m_widget)) {
        // Unchanged text is not set again: that would move the caret.
        if (edit->text() != shown)
            edit->setText(shown);
    } else if (auto* button = qobject_cast<QAbstractButton*>(m_widget)) {
        button->setText(shown);
    }
}

std::string CQtControlPeer::GetText() const
{
    if (auto* log = qobject_cast<CLogEdit*>(m_widget))
        return log->GetWindowText();
    if (auto* edit = qobject_cast<QLineEdit*>(m_widget))
        return edit->text().toStdString();
    if (auto* button = qobject_cast<QAbstractButton*>(m_widget))
        return button->text().toStdString();
    return {};
}

void CQtControlPeer::SetCheck(int state)
{
    auto* box = qobject_cast<QCheckBox*>(m_widget);
    if (!box)
        return;
    // The box has three states only while it is set to the indeterminate one; otherwise a click
    // could cycle an ordinary check box into it. An unknown state counts as unchecked.
    box->setTristate(state == dlg::kIndeterminate);
    box->setCheckState(state == dlg::kChecked         ? Qt::Checked
                       : state == dlg::kIndeterminate ? Qt::PartiallyChecked
                                                      : Qt::Unchecked);
}

int CQtControlPeer::GetCheck() const
{
    auto* box = qobject_cast<QCheckBox*>(m_widget);
    if (!box)
        return dlg::kUnchecked;
    switch (box->checkState()) {
    case Qt::Checked:
        return dlg::kChecked;
    case Qt::PartiallyChecked:
        return dlg::kIndeterminate;
    case Qt::Unchecked:
        break;
    }
    return dlg::kUnchecked;
}

int CQtControlPeer::GetCurSel() const
{
    auto* combo = qobject_cast<QComboBox*>(m_widget);
    return combo ? combo->currentIndex() : -1;
}

void CQtControlPeer::SetRange(int lower, int upper)
{
    if (auto* bar = qobject_cast<QProgressBar*>(m_widget))
        bar->setRange(lower, upper);
}

void CQtControlPeer::GetRange(int& lower, int& upper) const
{
    lower = 0;
    upper = 0;
    if (auto* bar = qobject_cast<QProgressBar*>(m_widget)) {
        lower = bar->minimum();
        upper = bar->maximum();
    }
}

void CQtControlPeer::SetPos(int position)
{
    // QProgressBar ignores a value outside its range: with 0 to 100, a position of 150 leaves the
    // bar where it was, so a wider range has to be set first.
    if (auto* bar = qobject_cast<QProgressBar*>(m_widget))
        bar->setValue(position);
}

int CQtControlPeer::GetPos() const
{
    auto* bar = qobject_cast<QProgressBar*>(m_widget);
    return bar ? bar->value() : 0;
}

void CQtControlPeer::ScrollToEnd()
{
    if (auto* log = qobject_cast<CLogEdit*>(m_widget))
        log->ScrollCaretToEnd();
}

void CQtControlPeer::SetAddress(std::uint32_t address)
{
    if (auto* field = qobject_cast<CQtIpAddressEdit*>(m_widget))
        field->SetAddress(address);
}

int CQtControlPeer::GetAddress(std::uint32_t& address) const
{
    // Cleared first, so a control that is not an address field yields address 0 and no filled
    // fields.
    address = 0;
    auto* field = qobject_cast<CQtIpAddressEdit*>(m_widget);
    return field ? field->GetAddress(address) : 0;
}

void CQtControlPeer::SetFocus()
{
    if (m_widget)
        m_widget->setFocus();
}

void CQtControlPeer::SelectAllText()
{
    if (auto* edit = qobject_cast<QLineEdit*>(m_widget))
        edit->selectAll();
}
