// The serial link's use of the Windows communications API, through a fake
// COM port in the system's place (links/com_calls_win32.h): a port that
// another program left with handshaking on comes out as a plain line, a
// port whose time-outs cannot be set is not used, a port held for a moment
// is waited for, and a read or write error that says the device is gone
// marks it gone while any other error is a failed transfer.
#include "links/com_calls_win32.h"
#include "links/serial_link.h"
#include "tests/links/message_recorder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The port behind the fake calls: the settings its driver keeps, and how
// each call is to fail.
struct FakePort {
    DCB state{};
    COMMTIMEOUTS timeouts{};
    bool timeoutsRefused = false;
    bool stateUnreadable = false;  // GetCommState fails
    int busyOpens = 0;         // opens refused with ERROR_ACCESS_DENIED before one succeeds
    DWORD readError = 0;       // ReadFile fails with this, when not 0
    DWORD writeError = 0;      // WriteFile fails with this, when not 0
    int open = 0;              // handles open now
    int opensTried = 0;
    DWORD shareMode = 0xFFFFFFFF;
};

FakePort g_port;
HANDLE const kPortHandle = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(0x7E57));

HANDLE WINAPI FakeCreateFile(LPCWSTR, DWORD, DWORD share, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)
{
    ++g_port.opensTried;
    g_port.shareMode = share;
    if (g_port.busyOpens > 0) {
        --g_port.busyOpens;
        ::SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    ++g_port.open;
    return kPortHandle;
}

BOOL WINAPI FakeSetCommTimeouts(HANDLE, LPCOMMTIMEOUTS timeouts)
{
    if (g_port.timeoutsRefused) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    g_port.timeouts = *timeouts;
    return TRUE;
}

BOOL WINAPI FakeGetCommState(HANDLE, LPDCB dcb)
{
    if (g_port.stateUnreadable) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *dcb = g_port.state;
    return TRUE;
}

BOOL WINAPI FakeSetCommState(HANDLE, LPDCB dcb)
{
    g_port.state = *dcb;
    return TRUE;
}

BOOL WINAPI FakeReadFile(HANDLE, LPVOID, DWORD, LPDWORD read, LPOVERLAPPED)
{
    *read = 0;
    if (g_port.readError != 0) {
        ::SetLastError(g_port.readError);
        return FALSE;
    }
    return TRUE;  // the time-outs ended it with nothing
}

BOOL WINAPI FakeWriteFile(HANDLE, LPCVOID, DWORD length, LPDWORD written, LPOVERLAPPED)
{
    *written = 0;
    if (g_port.writeError != 0) {
        ::SetLastError(g_port.writeError);
        return FALSE;
    }
    *written = length;
    return TRUE;
}

BOOL WINAPI FakePurgeComm(HANDLE, DWORD) { return TRUE; }

BOOL WINAPI FakeCloseHandle(HANDLE)
{
    --g_port.open;
    return TRUE;
}

constexpr links::ComCalls kFakeCalls = {&FakeCreateFile, &FakeSetCommTimeouts, &FakeGetCommState, &FakeSetCommState,
                                        &FakeReadFile,   &FakeWriteFile,       &FakePurgeComm,    &FakeCloseHandle};

// A port as a program with hardware handshake left it: DTR off, RTS as the
// handshake, writes held until CTS and DSR rise, input dropped while DSR is
// low, XON/XOFF on, 7E1 at 9600 baud, and characters of its own.
DCB HandshakingPort()
{
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = CBR_9600;
    dcb.fBinary = TRUE;
    dcb.fParity = TRUE;
    dcb.fOutxCtsFlow = TRUE;
    dcb.fOutxDsrFlow = TRUE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = TRUE;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    dcb.fOutX = TRUE;
    dcb.fInX = TRUE;
    dcb.ByteSize = 7;
    dcb.Parity = EVENPARITY;
    dcb.StopBits = TWOSTOPBITS;
    dcb.XonLim = 2048;
    dcb.XoffLim = 512;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.EofChar = 0x1A;
    dcb.EvtChar = 0x7E;
    return dcb;
}

class SerialLinkWin32Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_port = FakePort{};
        g_port.state = HandshakingPort();
        links::UseComCalls(&kFakeCalls);
        m_link.SetPortOverride("COM3", 115200);
    }
    void TearDown() override
    {
        m_link.Close();
        EXPECT_EQ(g_port.open, 0) << "a handle was left open";
        links::UseComCalls(nullptr);
    }

    vexlo_test::MessageRecorder m_messages;
    CSerialLink m_link;
};

TEST_F(SerialLinkWin32Test, PortLeftWithHandshakingComesOutAsAPlainLine)
{
    m_link.Open(-1, -1);
    ASSERT_TRUE(m_link.IsOpen()) << testing::PrintToString(m_messages.Texts());
    EXPECT_EQ(g_port.shareMode, 0u) << "no sharing";
    const DCB& dcb = g_port.state;
    EXPECT_EQ(dcb.BaudRate, 115200u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_FALSE(dcb.fParity);
    // Both lines raised, no handshake either way, nothing dropped.
    EXPECT_EQ(static_cast<DWORD>(dcb.fDtrControl), static_cast<DWORD>(DTR_CONTROL_ENABLE));
    EXPECT_EQ(static_cast<DWORD>(dcb.fRtsControl), static_cast<DWORD>(RTS_CONTROL_ENABLE));
    EXPECT_FALSE(dcb.fOutxCtsFlow);
    EXPECT_FALSE(dcb.fOutxDsrFlow);
    EXPECT_FALSE(dcb.fDsrSensitivity);
    EXPECT_FALSE(dcb.fOutX);
    EXPECT_FALSE(dcb.fInX);
    EXPECT_TRUE(dcb.fBinary);
    EXPECT_FALSE(dcb.fAbortOnError);
    // What a plain line does not care about stays as the driver had it.
    EXPECT_EQ(dcb.XonLim, 2048);
    EXPECT_EQ(dcb.XoffLim, 512);
    EXPECT_EQ(dcb.EofChar, 0x1A);
    EXPECT_EQ(dcb.EvtChar, 0x7E);
    // Reads return with what waits, or the first byte within 5 ms; writes
    // take 1 ms per byte and 500 ms.
    EXPECT_EQ(g_port.timeouts.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(g_port.timeouts.ReadTotalTimeoutMultiplier, MAXDWORD);
    EXPECT_EQ(g_port.timeouts.ReadTotalTimeoutConstant, 5u);
    EXPECT_EQ(g_port.timeouts.WriteTotalTimeoutMultiplier, 1u);
    EXPECT_EQ(g_port.timeouts.WriteTotalTimeoutConstant, 500u);
    EXPECT_TRUE(m_messages.Texts().empty());
}

TEST_F(SerialLinkWin32Test, PortWhoseTimeOutsCannotBeSetOrWhoseStateCannotBeReadIsNotUsed)
{
    // Left as the last program had them, all-zero time-outs would make
    // every read wait until its buffer is full; without the port's own
    // state, the fields the link leaves alone would go to SetCommState as
    // zeros the driver may take.
    for (const bool timeouts : {true, false}) {
        SCOPED_TRACE(timeouts ? "time-outs refused" : "state unreadable");
        g_port.timeoutsRefused = timeouts;
        g_port.stateUnreadable = !timeouts;
        const std::size_t shownBefore = m_messages.Texts().size();
        m_link.Open(-1, -1);
        EXPECT_FALSE(m_link.IsOpen());
        EXPECT_EQ(g_port.open, 0) << "the port is closed again";
        const std::vector<std::string> texts = m_messages.Texts();
        ASSERT_EQ(texts.size(), shownBefore + 1);
        EXPECT_EQ(texts.back(), "Error in setting the COM port!");
    }
}

TEST_F(SerialLinkWin32Test, PortHeldForAMomentIsWaitedForAndOneHeldLongerIsInUse)
{
    g_port.busyOpens = 3;
    auto start = Clock::now();
    m_link.Open(-1, -1);
    EXPECT_TRUE(m_link.IsOpen());
    EXPECT_EQ(g_port.opensTried, 4);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(450));
    EXPECT_TRUE(m_messages.Texts().empty());
    m_link.Close();

    g_port.busyOpens = 1000;
    start = Clock::now();
    m_link.Open(-1, -1);
    const auto waited = Clock::now() - start;
    EXPECT_FALSE(m_link.IsOpen());
    EXPECT_GE(waited, std::chrono::milliseconds(450));
    EXPECT_LT(waited, std::chrono::milliseconds(2000));
    EXPECT_EQ(m_link.OpenFailure(), "COM3: in use by another program");
    EXPECT_EQ(m_messages.Texts(), std::vector<std::string>{"Not able to open com port!"});
}

TEST_F(SerialLinkWin32Test, OnlyTheErrorsOfAGoneDeviceMarkItGone)
{
    struct Case {
        DWORD error;
        bool gone;
    };
    // A USB serial adapter pulled out (or a port whose driver went away)
    // fails with one of the first (ERROR_NOT_READY: Wine's, for a line that
    // hung up, as the end-to-end tests show); every other error is a failed transfer
    // that the engine's tries repeat: a time-out, an aborted transfer, a
    // driver's passing complaint, a code nobody listed.
    const Case cases[] = {{ERROR_BAD_COMMAND, true},         {ERROR_DEVICE_NOT_CONNECTED, true},
                          {ERROR_GEN_FAILURE, true},         {ERROR_ACCESS_DENIED, true},
                          {ERROR_INVALID_HANDLE, true},      {ERROR_DEVICE_REMOVED, true},
                          {ERROR_SEM_TIMEOUT, false},        {ERROR_COUNTER_TIMEOUT, false},
                          {ERROR_OPERATION_ABORTED, false},  {ERROR_IO_DEVICE, false},
                          {ERROR_CRC, false},                {ERROR_NOT_READY, true},
                          {ERROR_INVALID_PARAMETER, false},  {ERROR_NOT_ENOUGH_MEMORY, false},
                          {ERROR_NO_SYSTEM_RESOURCES, false}, {ERROR_MORE_DATA, false}};
    std::uint8_t area[245];
    for (const bool reading : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (reading ? "read " : "write ") << c.error);
            g_port.readError = 0;
            g_port.writeError = 0;
            m_link.Open(-1, -1);
            ASSERT_TRUE(m_link.IsOpen());
            EXPECT_EQ(m_link.Read(area, sizeof area), 0);
            EXPECT_TRUE(m_link.Write(area, 10));
            EXPECT_FALSE(m_link.IsGone());
            (reading ? g_port.readError : g_port.writeError) = c.error;
            if (reading)
                EXPECT_EQ(m_link.Read(area, sizeof area), 0);
            else
                EXPECT_FALSE(m_link.Write(area, 10));
            EXPECT_EQ(m_link.IsGone(), c.gone);
            m_link.Close();
            EXPECT_FALSE(m_link.IsGone());
        }
    }
}

TEST_F(SerialLinkWin32Test, GonePortIsNotReadInALoopThatSpins)
{
    m_link.Open(-1, -1);
    ASSERT_TRUE(m_link.IsOpen());
    g_port.readError = ERROR_DEVICE_NOT_CONNECTED;
    std::uint8_t area[245];
    const auto start = Clock::now();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(m_link.Read(area, sizeof area), 0);
    EXPECT_TRUE(m_link.IsGone());
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(40));
    g_port.readError = 0;
    EXPECT_FALSE(m_link.Write(area, 10)) << "nothing is sent to a gone device";
}

}  // namespace
