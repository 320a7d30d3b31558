#include "app/qt/ip_address_edit.h"

#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QStringList>

#include <algorithm>

CQtIpAddressEdit::CQtIpAddressEdit(QWidget* parent) : QLineEdit(parent)
{
    // Up to four groups of at most three digits; partial input is allowed
    // while typing, as the fields of an address control are filled one by one.
    static const QRegularExpression kPattern(QStringLiteral("^\\d{0,3}(\\.\\d{0,3}){0,3}$"));
    setValidator(new QRegularExpressionValidator(kPattern, this));
}

void CQtIpAddressEdit::SetAddress(std::uint32_t address)
{
    setText(QStringLiteral("%1.%2.%3.%4")
                .arg(address >> 24)
                .arg((address >> 16) & 0xFF)
                .arg((address >> 8) & 0xFF)
                .arg(address & 0xFF));
}

int CQtIpAddressEdit::GetAddress(std::uint32_t& address) const
{
    const QStringList fields = text().split(QLatin1Char('.'));
    address = 0;
    int filled = 0;
    for (int i = 0; i < 4; ++i) {
        std::uint32_t value = 0;
        if (i < fields.size() && !fields[i].trimmed().isEmpty()) {
            ++filled;
            bool ok = false;
            const uint number = fields[i].trimmed().toUInt(&ok);
            value = ok ? std::min<uint>(number, 255) : 255;
        }
        address = (address << 8) | value;
    }
    return filled;
}
