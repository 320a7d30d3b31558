// The serial link on the Windows communications API: a COM port opened
// without sharing, synchronous reads and writes bounded by COMMTIMEOUTS.
#include "links/serial_link.h"

#include "links/com_port_name.h"
#include "links/serial_messages.h"
#include "platform/utf8_path.h"

#include <windows.h>

namespace {

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

std::string CSerialLink::PortDevicePath(int comPortIndex)
{
    return "\\\\.\\COM" + std::to_string(comPortIndex + 1);
}

bool CSerialLink::IsSupportedBaud(std::uint32_t baudRate)
{
    // The rates every COM port driver takes (the DCB's CBR_ values and the
    // usual higher ones).
    static constexpr std::uint32_t kRates[] = {1200,   2400,   4800,   9600,   19200,  38400,  57600,
                                               115200, 230400, 460800, 500000, 576000, 921600, 1000000, 2000000};
    for (std::uint32_t rate : kRates)
        if (rate == baudRate)
            return true;
    return false;
}

void CSerialLink::OpenDevice(const std::string& path, std::uint32_t baud)
{
    // No sharing: a port another program holds fails here (a COM port is
    // exclusive on Windows by nature).
    const HANDLE port = ::CreateFileW(platform::Utf8ToWide(links::ComPortDevicePath(path)).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // A COM port held by another program says "access denied".
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            m_openFailure = path + ": no such port (is the device plugged in, and is this its name?)";
        else if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
            m_openFailure = path + ": in use by another program";
        else
            m_openFailure = path + ": " + platform::SystemErrorText(error);
        links::ShowSerialMessage(links::kSerialNotOpenText);
        return;
    }
    // A read returns at once with what has arrived, or waits up to 5 ms for
    // the first byte (MAXDWORD, MAXDWORD, 5): the 5 ms wait, without making
    // a read that finds bytes waiting sit out the 5 ms. A write of n bytes
    // ends after at most n + 500 ms.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = kReadWaitMs;
    timeouts.WriteTotalTimeoutMultiplier = 1;
    timeouts.WriteTotalTimeoutConstant = kWriteGraceMs;
    ::SetCommTimeouts(port, &timeouts);

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ::GetCommState(port, &dcb);
    dcb.BaudRate = baud;
    dcb.fParity = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;  // RTS raised while the port is open
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    // Binary frames: no byte may be taken as XON/XOFF, dropped as a NUL or
    // replaced, and a line error must not stop every later read and write
    // until someone clears it. The flow-control lines stay as the driver had
    // them.
    dcb.fBinary = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fAbortOnError = FALSE;
    if (baud == 0 || !::SetCommState(port, &dcb)) {
        ::CloseHandle(port);
        links::ShowSerialMessage(links::kSerialSettingsText);
        return;
    }
    m_handle = reinterpret_cast<std::intptr_t>(port);
}

void CSerialLink::Close()
{
    if (m_handle == 0)
        return;
    ::CloseHandle(AsHandle(m_handle));
    m_handle = 0;
}

std::uint16_t CSerialLink::Read(std::uint8_t* buffer, std::uint32_t size)
{
    m_bytesRead = 0;
    if (m_handle == 0 || size == 0)
        return 0;
    DWORD n = 0;
    const DWORD ask = size < 0xFFFF ? size : 0xFFFF;
    if (!::ReadFile(AsHandle(m_handle), buffer, ask, &n, nullptr))
        return 0;
    m_bytesRead = n;
    return static_cast<std::uint16_t>(m_bytesRead);
}

void CSerialLink::DiscardInput()
{
    if (m_handle == 0)
        return;
    ::PurgeComm(AsHandle(m_handle), PURGE_RXCLEAR);
}

bool CSerialLink::Write(const std::uint8_t* data, std::uint32_t length)
{
    if (m_handle == 0)
        return false;
    DWORD written = 0;
    return ::WriteFile(AsHandle(m_handle), data, length, &written, nullptr) && written == length;
}
