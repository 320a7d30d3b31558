// The serial link on real pseudo-terminals: line settings as the other end
// sees them, binary bytes both ways, the bounded read and write, exclusive
// open, the port and rate tables, and the two failure messages.
#include "links/serial_link.h"
#include "tests/links/message_recorder.h"
#include "tests/links/pty_pair.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <numeric>
#include <thread>

namespace {

using vexlo_test::MessageRecorder;
using vexlo_test::PtyPair;
using Clock = std::chrono::steady_clock;

const std::string kNotOpen = "Not able to open com port!";
const std::string kSettings = "Error in setting the COM port!";

// Reads from the link until `count` bytes came or the deadline passed.
std::vector<std::uint8_t> ReadFromLink(CSerialLink& link, std::size_t count, int timeoutMs)
{
    std::vector<std::uint8_t> received;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // A single Read may return 0 after its short wait, so only the deadline ends the loop early.
    // Each Read asks for up to 245 bytes whatever is still missing, so the result can hold more
    // than count.
    while (received.size() < count && Clock::now() < deadline) {
        std::uint8_t area[256];
        const std::uint16_t n = link.Read(area, 245);
        EXPECT_LE(n, 245);
        received.insert(received.end(), area, area + n);
    }
    return received;
}

bool TerminalIsExclusive(int fd)
{
    // The exclusive flag belongs to the terminal, not to a descriptor, so the test's own slave
    // descriptor shows what the link has set. A failing ioctl counts as not exclusive.
    int exclusive = 0;
    return ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

// Members are destroyed in reverse order: the link goes first, while the recorder and the terminal
// it uses still exist.
class SerialLinkTest : public ::testing::Test {
protected:
    void OpenOnPty(std::uint32_t baud = 115200)
    {
        m_link.SetPortOverride(m_pty.SlavePath(), baud);
        // Both indices lie outside the tables, so the open can only succeed through the override.
        m_link.Open(-1, -1);
        // A failed ASSERT leaves only this helper; the calling test runs on and reports its own
        // failures after it.
        ASSERT_TRUE(m_link.IsOpen()) << testing::PrintToString(m_messages.Texts());
    }

    PtyPair m_pty;
    MessageRecorder m_messages;
    CSerialLink m_link;
};

TEST_F(SerialLinkTest, PortSettingsAreRaw8N1AtTheTableRate)
{
    for (int baudIndex = 0; baudIndex < CSerialLink::kBaudCount; ++baudIndex) {
        const std::uint32_t baud = m_link.m_baudRates[baudIndex];
        SCOPED_TRACE(baud);
        // The link's own defaults before: a fresh pty is canonical with echo.
        termios before{};
        ASSERT_EQ(::tcgetattr(m_pty.Slave(), &before), 0);
        // The flags are set to the opposite of what is expected afterwards, so that the checks
        // prove the link clears them. This is repeated for each rate because the round before has
        // left the terminal raw.
        before.c_lflag |= ICANON | ECHO | ISIG;
        before.c_iflag |= ICRNL | IXON;
        before.c_oflag |= OPOST | ONLCR;
        before.c_cflag |= PARENB | CSTOPB;
        ASSERT_EQ(::tcsetattr(m_pty.Slave(), TCSANOW, &before), 0);

        OpenOnPty(baud);
        termios t{};
        ASSERT_EQ(::tcgetattr(m_pty.Slave(), &t), 0);
        // CSIZE is a mask over a field of several bits, so the masked value is compared as a whole
        // instead of being tested for non-zero.
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
        EXPECT_NE(t.c_cflag & CREAD, 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        // The expected speeds are spelled out here and not taken from the link. A table rate
        // outside these five would leave the value at zero and fail the comparisons.
        speed_t expected{};
        switch (baud) {
        case 9600: expected = B9600; break;
        case 19200: expected = B19200; break;
        case 38400: expected = B38400; break;
        case 57600: expected = B57600; break;
        case 115200: expected = B115200; break;
        }
        EXPECT_EQ(::cfgetospeed(&t), expected);
        EXPECT_EQ(::cfgetispeed(&t), expected);
        m_link.Close();
    }
}

TEST_F(SerialLinkTest, HardwareFlowControlStaysAsTheDriverHadIt)
{
    // Both states are tried, since a link that forced the flag on or off would still pass one of
    // them.
    for (const bool rtscts : {true, false}) {
        termios t{};
        ASSERT_EQ(::tcgetattr(m_pty.Slave(), &t), 0);
        if (rtscts)
            t.c_cflag |= CRTSCTS;
        else
            t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
        ASSERT_EQ(::tcsetattr(m_pty.Slave(), TCSANOW, &t), 0);
        OpenOnPty();
        ASSERT_EQ(::tcgetattr(m_pty.Slave(), &t), 0);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, rtscts);
        m_link.Close();
    }
}

TEST_F(SerialLinkTest, BinaryBytesPassUnchangedBothWays)
{
    OpenOnPty();
    // Every byte value, the line-end and flow-control characters among them.
    std::vector<std::uint8_t> all(256);
    std::iota(all.begin(), all.end(), std::uint8_t{0});
    // These are bytes a terminal in its usual mode would act on: CR and LF can be translated, 0x11
    // and 0x13 start and stop output, 0x03 and 0x1A raise signals, and 0x7F erases. With ONLCR,
    // for example, a single 0x0A would reach the master as 0x0D 0x0A.
    const std::vector<std::uint8_t> special{0x00, 0x0D, 0x0A, 0x11, 0x13, 0x0D, 0x0A, 0x03, 0x1A, 0x7F, 0xFF};
    for (const auto& bytes : {special, all}) {
        ASSERT_TRUE(m_link.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
        EXPECT_EQ(m_pty.ReceiveAtMaster(bytes.size(), 3000), bytes);

        m_pty.SendFromMaster(bytes);
        EXPECT_EQ(ReadFromLink(m_link, bytes.size(), 3000), bytes);
    }
    // Nothing echoed back to the other end.
    EXPECT_TRUE(m_pty.ReceiveAtMaster(1, 50).empty());
}

TEST_F(SerialLinkTest, ReadWaitsAboutFiveMilliseconds)
{
    std::uint8_t area[256];
    auto start = Clock::now();
    EXPECT_EQ(m_link.Read(area, 245), 0) << "closed link";
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(50));

    OpenOnPty();
    // The clock is started again after the open, so that only the Read is measured.
    start = Clock::now();
    EXPECT_EQ(m_link.Read(area, 245), 0);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(4));
    EXPECT_LT(waited, std::chrono::milliseconds(500));

    // What arrived is returned at once, at most as much as asked for.
    m_pty.SendFromMaster(std::vector<std::uint8_t>(20, 0x5A));
    // With a count of 1 this returns after the first read that brings anything, which may be some
    // or all of the 20 bytes.
    const std::vector<std::uint8_t> first = ReadFromLink(m_link, 1, 3000);
    ASSERT_FALSE(first.empty());
    std::uint8_t small[8];
    std::size_t total = first.size();
    // If the first read brought 12 bytes, 8 are left and one full read ends the loop; if it
    // brought all 20, the loop is skipped. The final total shows that bytes not asked for stay
    // queued for the next read.
    while (total < 20) {
        const std::uint16_t n = m_link.Read(small, 8);
        ASSERT_LE(n, 8);
        total += n;
    }
    EXPECT_EQ(total, 20u);
}

TEST_F(SerialLinkTest, HungUpLineIsADeviceGoneAndReadsKeepTheirWait)
{
    OpenOnPty();
    const std::vector<std::uint8_t> frame(20, 0x5A);
    EXPECT_TRUE(m_link.Write(frame.data(), 20));
    std::uint8_t area[256];
    // Read gives 0 for a quiet line and for a dead one alike, so IsGone is what tells them apart.
    EXPECT_EQ(m_link.Read(area, 245), 0);
    EXPECT_FALSE(m_link.IsGone()) << "a quiet line is no hang-up";

    m_pty.CloseMaster();
    // The hang-up is seen by the next read, or the one after.
    for (int i = 0; i < 2 && !m_link.IsGone(); ++i)
        m_link.Read(area, 245);
    EXPECT_TRUE(m_link.IsGone());
    EXPECT_TRUE(m_link.IsOpen()) << "closing is the caller's";
    // The worker reads in a loop: a dead port must not make it spin.
    const auto start = Clock::now();
    // Ten reads of about 5 ms each come to some 50 ms. If a read returned at once on the hung-up
    // line, the total would fall far below the 40 ms asked for.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(m_link.Read(area, 245), 0);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(40));
    EXPECT_FALSE(m_link.Write(frame.data(), 20));

    // The gone state belongs to the open port, so closing must clear it.
    m_link.Close();
    EXPECT_FALSE(m_link.IsGone());
}

TEST_F(SerialLinkTest, WriteToAPortThatCannotSendGivesUpInTime)
{
    std::uint8_t frame[100] = {};
    EXPECT_FALSE(m_link.Write(frame, sizeof frame)) << "closed link";
    OpenOnPty();
    // Fill the terminal's output until it takes no more: nobody reads the master.
    const int fd = ::open(m_pty.SlavePath().c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The kernel moves output on to the master's side in the background, so
    // fill until two rounds a little apart find no room at all.
    std::vector<std::uint8_t> chunk(4096, 0x55);
    // Any successful write sets the count back to 0. Rounds of wrote, empty, wrote, empty, empty
    // therefore end only after the fifth.
    for (int emptyRounds = 0; emptyRounds < 2;) {
        bool wrote = false;
        // The descriptor is non-blocking, so a full terminal makes write return -1 and ends this
        // inner loop.
        while (::write(fd, chunk.data(), chunk.size()) > 0)
            wrote = true;
        emptyRounds = wrote ? 0 : emptyRounds + 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::close(fd);

    const auto start = Clock::now();
    EXPECT_FALSE(m_link.Write(frame, sizeof frame));
    const auto took = Clock::now() - start;
    // The lower bound shows that the write waited for room before giving up, the upper one that it
    // did not wait without limit.
    EXPECT_GE(took, std::chrono::milliseconds(550));
    EXPECT_LT(took, std::chrono::milliseconds(2500));
}

TEST_F(SerialLinkTest, PortHeldByAnotherLinkIsRefused)
{
    OpenOnPty();
    EXPECT_TRUE(TerminalIsExclusive(m_pty.Slave()));
    CSerialLink second;
    second.SetPortOverride(m_pty.SlavePath(), 115200);
    second.Open(-1, -1);
    EXPECT_FALSE(second.IsOpen());
    // The recorder catches messages from both links, so a single entry also shows that the first
    // open was silent.
    EXPECT_EQ(m_messages.Texts(), std::vector<std::string>{kNotOpen});
    EXPECT_TRUE(m_link.IsOpen());

    // Let go, and the port is free again, exclusive flag included.
    m_link.Close();
    // The test's slave descriptor keeps the terminal alive after the link has closed its own, so
    // the flag would stay set unless the link cleared it.
    EXPECT_FALSE(TerminalIsExclusive(m_pty.Slave()));
    second.Open(-1, -1);
    EXPECT_TRUE(second.IsOpen());
}

TEST_F(SerialLinkTest, IndexOutsideTheTablesFailsLikeAMissingPort)
{
    struct Case {
        int port;
        int baud;
    };
    // Valid indices are 0 to 24 for ports and 0 to 4 for rates. The first four cases put one index
    // just outside its range and keep the other valid, so each check is tried alone.
    for (const Case c : {Case{-1, 0}, Case{25, 0}, Case{0, -1}, Case{0, 5}, Case{-1, -1}, Case{1000000, 4}}) {
        SCOPED_TRACE(testing::Message() << c.port << "," << c.baud);
        CSerialLink link;
        // This recorder takes over from the fixture's until the end of the round, so every case
        // starts with an empty list.
        MessageRecorder messages;
        link.Open(c.port, c.baud);
        EXPECT_FALSE(link.IsOpen());
        EXPECT_EQ(messages.Texts(), std::vector<std::string>{kNotOpen});
    }
}

TEST_F(SerialLinkTest, FailedOpenClosesThePortOpenBefore)
{
    OpenOnPty();
    m_link.SetPortOverride("/dev/no-such-serial-port", 115200);
    // Indices 0 and 4 are both valid, so the failure comes from the overriding path.
    m_link.Open(0, 4);
    EXPECT_FALSE(m_link.IsOpen());
    EXPECT_EQ(m_messages.Texts(), std::vector<std::string>{kNotOpen});
    EXPECT_FALSE(TerminalIsExclusive(m_pty.Slave()));
    CSerialLink other;
    other.SetPortOverride(m_pty.SlavePath(), 9600);
    other.Open(-1, -1);
    EXPECT_TRUE(other.IsOpen()) << "the earlier port is still held";

    // A failed table index closes as well.
    other.SetPortOverride("", 0);
    // The link still holds the terminal at this point, and 25 is one past the last port index.
    other.Open(25, 0);
    EXPECT_FALSE(other.IsOpen());
}

TEST_F(SerialLinkTest, NonTerminalOrUnknownRateIsASettingsError)
{
    struct Case {
        std::string path;
        std::uint32_t baud;
    };
    // /dev/null can be opened but has no line settings. The other two cases use a real terminal
    // with a rate outside the table, so all three get past opening the path and fail at the
    // settings.
    for (const Case& c : {Case{"/dev/null", 115200}, Case{m_pty.SlavePath(), 12345}, Case{m_pty.SlavePath(), 0}}) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.baud));
        MessageRecorder messages;
        CSerialLink link;
        link.SetPortOverride(c.path, c.baud);
        link.Open(0, 0);
        EXPECT_FALSE(link.IsOpen());
        const auto shown = messages.Shown();
        // This has to be an ASSERT, because the lines below index the first entry.
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, kSettings);
        EXPECT_EQ(shown[0].caption, "");
        EXPECT_EQ(shown[0].icon, platform::MessageIcon::None);
    }
    EXPECT_FALSE(TerminalIsExclusive(m_pty.Slave())) << "a refused port is not left locked";
    // The fixture's link now opens the same terminal that was refused twice, which shows that
    // nothing kept hold of it.
    OpenOnPty();
}

TEST_F(SerialLinkTest, CloseIsHarmlessTwice)
{
    // The link has not been opened yet, so this covers closing without a port.
    m_link.Close();
    OpenOnPty();
    m_link.Close();
    EXPECT_FALSE(m_link.IsOpen());
    m_link.Close();
    EXPECT_FALSE(m_link.IsOpen());
    std::uint8_t area[16];
    EXPECT_EQ(m_link.Read(area, sizeof area), 0);
}

TEST(SerialTablesTest, PortNamesAndRatesAndTheirLinuxDevices)
{
    const CSerialLink link;
    // With the escapes resolved the name is two backslashes, a dot, a backslash and COM1, which
    // makes the 8 characters checked below.
    EXPECT_STREQ(link.m_portNames[0], "\\\\.\\COM1");
    EXPECT_STREQ(link.m_portNames[8], "\\\\.\\COM9");
    EXPECT_STREQ(link.m_portNames[9], "\\\\.\\COM10");
    EXPECT_STREQ(link.m_portNames[24], "\\\\.\\COM25");
    EXPECT_EQ(std::string(link.m_portNames[0]).size(), 8u);
    // COM numbers start at 1 and ttyS numbers at 0, so index 24 is COM25 and /dev/ttyS24.
    EXPECT_EQ(CSerialLink::PortDevicePath(0), "/dev/ttyS0");
    EXPECT_EQ(CSerialLink::PortDevicePath(24), "/dev/ttyS24");
    const std::uint32_t rates[] = {9600, 19200, 38400, 57600, 115200};
    for (int i = 0; i < CSerialLink::kBaudCount; ++i) {
        EXPECT_EQ(link.m_baudRates[i], rates[i]);
        EXPECT_TRUE(CSerialLink::IsSupportedBaud(rates[i]));
    }
    EXPECT_FALSE(CSerialLink::IsSupportedBaud(0));
    EXPECT_FALSE(CSerialLink::IsSupportedBaud(12345));
}

}  // namespace
