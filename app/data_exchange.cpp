#include "app/data_exchange.h"

#include "app/ip_address_ctrl.h"
#include "app/log_edit.h"
#include "platform/message_sink.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>

void CDataExchange::Fail(int id, const std::string& message)
{
    m_failed = true;
    platform::ShowMessage(message, QCoreApplication::applicationName().toStdString(), platform::MessageIcon::Error);
    if (QWidget* control = Control(id)) {
        control->setFocus();
        if (auto* edit = qobject_cast<QLineEdit*>(control))
            edit->selectAll();
    }
}

namespace {

std::string TextOf(QWidget* control)
{
    if (auto* log = qobject_cast<CLogEdit*>(control))
        return log->GetWindowText();
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        return edit->text().toStdString();
    return {};
}

void SetTextOf(QWidget* control, const std::string& text)
{
    if (auto* log = qobject_cast<CLogEdit*>(control)) {
        log->SetWindowText(text);
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        const QString shown = QString::fromStdString(text);
        if (edit->text() != shown)
            edit->setText(shown);
    }
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

bool ParseUnsignedDecimal(const std::string& text, std::uint32_t& value)
{
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    std::uint64_t number = 0;
    std::size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        number = number * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (number > 0xFFFFFFFFu)
            return false;
    }
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    if (digits == 0 || i != text.size())
        return false;
    value = static_cast<std::uint32_t>(number);
    return true;
}

void DDX_Text(CDataExchange& dx, int id, std::string& value)
{
    if (dx.Failed())
        return;
    QWidget* control = dx.Control(id);
    if (dx.Saving())
        value = TextOf(control);
    else
        SetTextOf(control, value);
}

void DDX_Text(CDataExchange& dx, int id, std::uint32_t& value)
{
    if (dx.Failed())
        return;
    QWidget* control = dx.Control(id);
    if (!dx.Saving()) {
        SetTextOf(control, std::to_string(value));
        return;
    }
    std::uint32_t number = 0;
    if (!ParseUnsignedDecimal(TextOf(control), number)) {
        dx.Fail(id, kEnterPositiveInteger);
        return;
    }
    value = number;
}

void DDX_Check(CDataExchange& dx, int id, int& value)
{
    if (dx.Failed())
        return;
    auto* box = qobject_cast<QCheckBox*>(dx.Control(id));
    if (!box)
        return;
    if (dx.Saving()) {
        switch (box->checkState()) {
        case Qt::Unchecked:
            value = 0;
            break;
        case Qt::Checked:
            value = 1;
            break;
        case Qt::PartiallyChecked:
            value = 2;
            break;
        }
        return;
    }
    if (value < 0 || value > 2)
        value = 0;  // only the three states exist
    box->setTristate(value == 2);
    box->setCheckState(value == 1 ? Qt::Checked : value == 2 ? Qt::PartiallyChecked : Qt::Unchecked);
}

void DDX_IPAddress(CDataExchange& dx, int id, std::uint32_t& value)
{
    if (dx.Failed())
        return;
    auto* address = qobject_cast<CIPAddressCtrl*>(dx.Control(id));
    if (!address)
        return;
    if (dx.Saving())
        address->GetAddress(value);
    else
        address->SetAddress(value);
}
