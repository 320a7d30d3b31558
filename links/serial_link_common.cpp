/*
 * Holds the port tables and the override, and reduces an Open call to one path and rate, which
 * OpenDevice then opens.
 */
#include "links/serial_link.h"

#include "links/serial_messages.h"
#include "platform/message_sink.h"
#include "platform/tick.h"

#include <cstdio>
#include <cstring>

namespace links {

void ShowSerialMessage(const char* text)
{
    platform::ShowMessage(text, {}, platform::MessageIcon::None);
}

}  // namespace links

CSerialLink::CSerialLink() : m_baudRates{9600, 19200, 38400, 57600, 115200}
{
    std::memset(m_portNames, 0, sizeof m_portNames);
    for (int k = 0; k < kPortCount; ++k)
        std::snprintf(m_portNames[k], sizeof m_portNames[k], "\\\\.\\COM%d", k + 1);
}

CSerialLink::~CSerialLink() { Close(); }

void CSerialLink::SetPortOverride(const std::string& devicePath, std::uint32_t baudRate)
{
    m_overridePath = devicePath;
    // An empty path also drops the rate, so no old rate outlives its override.
    m_overrideBaud = devicePath.empty() ? 0 : baudRate;
}

std::uint16_t CSerialLink::WaitGone()
{
    // A gone port fails at once; the worker must not spin on it.
    platform::Sleep(kReadWaitMs);
    return 0;
}

void CSerialLink::Open(int comPortIndex, int baudIndex)
{
    // Comes before the index check, so a refused index still leaves the earlier port closed.
    Close();
    m_openFailure.clear();

    std::string path;
    std::uint32_t baud = 0;
    // With an override the indexes are not looked at, so even -1 gets through.
    if (!m_overridePath.empty()) {
        path = m_overridePath;
        baud = m_overrideBaud;
    } else {
        // The window passes -1 when its lists are empty: no table entry, no port.
        if (comPortIndex < 0 || comPortIndex >= kPortCount || baudIndex < 0 || baudIndex >= kBaudCount) {
            links::ShowSerialMessage(links::kSerialNotOpenText);
            return;
        }
        path = PortDevicePath(comPortIndex);
        // Indexes 2 and 4 give the third port at 115200.
        baud = m_baudRates[baudIndex];
    }
    OpenDevice(path, baud);
}
