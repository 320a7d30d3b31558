// The serial link on the Windows communications API: a COM port opened
// without sharing, synchronous reads and writes bounded by COMMTIMEOUTS.
// Every call on the port goes through the table of com_calls_win32.h.
#include "links/serial_link.h"

#include "links/com_calls_win32.h"
#include "links/com_port_name.h"
#include "links/open_retry_win32.h"
#include "links/serial_messages.h"
#include "platform/utf8_path.h"

#include <windows.h>

#include <atomic>

namespace links {
namespace {

constexpr ComCalls kSystemComCalls = {&::CreateFileW, &::SetCommTimeouts, &::GetCommState, &::SetCommState,
                                      &::ReadFile,    &::WriteFile,       &::PurgeComm,    &::CloseHandle};

std::atomic<const ComCalls*> g_comCalls{&kSystemComCalls};

}  // namespace

void UseComCalls(const ComCalls* calls)
{
    g_comCalls = calls ? calls : &kSystemComCalls;
}

}  // namespace links

namespace {

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

const links::ComCalls& Com() { return *links::g_comCalls.load(); }

// Whether a failed read or write says the device is gone: the errors a
// USB serial adapter that was pulled out (or a port whose driver went
// away) fails every call with. Any other error (a time-out, a transfer
// aborted by a line error or a purge, a driver's passing complaint) is a
// failed transfer, which the engine's tries repeat: marking the port gone
// for an error nobody listed would end a run that one more try would save.
bool IsGoneError(DWORD error)
{
    switch (error) {
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_GEN_FAILURE:
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_HANDLE:
    case ERROR_DEVICE_REMOVED:
    // Wine's answer for a port whose line hung up (the other end of its
    // pseudo-terminal closed).
    case ERROR_NOT_READY:
        return true;
    default:
        return false;
    }
}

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
    // exclusive on Windows by nature), after a short wait for a program
    // that only looks at ports to let go.
    const std::wstring device = platform::Utf8ToWide(links::ComPortDevicePath(path));
    const HANDLE port = links::OpenRetryingWhileBusy(
        [&device] {
            return Com().createFile(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        },
        {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION});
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
    // A port whose time-outs stay as the last program left them is no
    // port to use: all-zero time-outs make a read wait until its buffer is
    // full, and the worker, Disconnect and the window with it.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = kReadWaitMs;
    timeouts.WriteTotalTimeoutMultiplier = 1;
    timeouts.WriteTotalTimeoutConstant = kWriteGraceMs;
    const bool timeoutsSet = Com().setCommTimeouts(port, &timeouts) != FALSE;

    // Windows' port drivers keep a port's settings from the last program
    // that used it until the adapter is plugged in again: whatever it left
    // is read, and changed where this link needs a plain line.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // Without the port's own state the fields this link leaves alone would
    // be zeros the driver may refuse or take (XON/XOFF limits, characters):
    // a port that cannot tell its state is refused as one that cannot take it.
    const bool stateRead = Com().getCommState(port, &dcb) != FALSE;
    dcb.BaudRate = baud;
    dcb.fParity = FALSE;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    // The device's side is a plain byte stream without handshaking, as a
    // port opened on Linux is: DTR and RTS raised while the port is open (a
    // USB-CDC bootloader may wait for DTR), no write held until CTS or DSR
    // rises (a three-wire cable raises neither), no byte thrown away while
    // DSR is low.
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    // Binary frames: no byte may be taken as XON/XOFF, dropped as a NUL or
    // replaced, and a line error must not stop every later read and write
    // until someone clears it.
    dcb.fBinary = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fAbortOnError = FALSE;
    if (baud == 0 || !timeoutsSet || !stateRead || !Com().setCommState(port, &dcb)) {
        Com().closeHandle(port);
        links::ShowSerialMessage(links::kSerialSettingsText);
        return;
    }
    m_handle = reinterpret_cast<std::intptr_t>(port);
}

void CSerialLink::Close()
{
    m_gone = false;
    if (m_handle == 0)
        return;
    Com().closeHandle(AsHandle(m_handle));
    m_handle = 0;
}

std::uint16_t CSerialLink::Read(std::uint8_t* buffer, std::uint32_t size)
{
    m_bytesRead = 0;
    if (m_handle == 0 || size == 0)
        return 0;
    if (m_gone)
        return WaitGone();
    DWORD n = 0;
    const DWORD ask = size < 0xFFFF ? size : 0xFFFF;
    if (!Com().readFile(AsHandle(m_handle), buffer, ask, &n, nullptr)) {
        // The time-outs end a read with success; a failure is the port's.
        if (IsGoneError(::GetLastError())) {
            m_gone = true;
            return WaitGone();
        }
        return 0;
    }
    m_bytesRead = n;
    return static_cast<std::uint16_t>(m_bytesRead);
}

void CSerialLink::DiscardInput()
{
    if (m_handle == 0)
        return;
    Com().purgeComm(AsHandle(m_handle), PURGE_RXCLEAR);
}

bool CSerialLink::Write(const std::uint8_t* data, std::uint32_t length)
{
    if (m_handle == 0 || m_gone)
        return false;
    DWORD written = 0;
    if (!Com().writeFile(AsHandle(m_handle), data, length, &written, nullptr)) {
        if (IsGoneError(::GetLastError()))
            m_gone = true;
        return false;
    }
    return written == length;
}
