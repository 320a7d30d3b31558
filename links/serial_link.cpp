/*
 * A serial link with no port behind it: Open ends in a message, the handle stays 0, Read yields no
 * bytes and Write reports failure.
 */
#include "links/serial_link.h"

#include "platform/message_sink.h"

#include <cstdio>
#include <cstring>

CSerialLink::CSerialLink() : m_baudRates{9600, 19200, 38400, 57600, 115200}
{
    std::memset(m_portNames, 0, sizeof m_portNames);
    // Entry k names port k + 1, so entry 0 is COM1 and entry 24 is COM25.
    for (int k = 0; k < kPortCount; ++k)
        std::snprintf(m_portNames[k], sizeof m_portNames[k], "\\\\.\\COM%d", k + 1);
}

CSerialLink::~CSerialLink() { Close(); }

void CSerialLink::Open(int, int)
{
    Close();
    platform::ShowMessage("Not able to open com port!", {}, platform::MessageIcon::None);
}

void CSerialLink::Close() { m_handle = 0; }
std::uint16_t CSerialLink::Read(std::uint8_t*, std::uint32_t) { return 0; }
bool CSerialLink::Write(const std::uint8_t*, std::uint32_t) { return false; }
void CSerialLink::SetPortOverride(const std::string& devicePath, std::uint32_t baudRate)
{
    m_overridePath = devicePath;
    m_overrideBaud = baudRate;
}
