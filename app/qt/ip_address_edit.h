// The Qt host's IPv4 address field: four dotted numbers 0 to 255, read and
// written as one 32-bit value with the first number in the most significant
// byte (the peer of the behaviour's CIPAddressCtrl).
#pragma once
#include <QLineEdit>

#include <cstdint>

class CQtIpAddressEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CQtIpAddressEdit(QWidget* parent = nullptr);

    void SetAddress(std::uint32_t address);
    // The address shown; a blank field counts as 0 and a number above 255 as
    // 255. Returns how many of the four fields are not blank.
    int GetAddress(std::uint32_t& address) const;
};
