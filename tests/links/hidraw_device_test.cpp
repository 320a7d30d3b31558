// The Linux HID device and its removal watch, on a socket pair in place of
// the hidraw node: a SOCK_SEQPACKET pair keeps reports whole as hidraw does,
// a peer that stops reading fills up as a device that stops taking output
// reports does, and a closed peer hangs up as a removed node does.
#include "links/hidraw_device_posix.h"
#include "links/hidraw_watch_posix.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr const char* kPath = "/dev/hidraw-test";

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

Bytes Report(std::uint8_t fill)
{
    Bytes report(65, fill);
    report[0] = 0;  // report id
    return report;
}

// The device's end of the pair.
class CPeer {
public:
    explicit CPeer(int fd) : m_fd(fd) {}
    ~CPeer() { Close(); }
    CPeer(const CPeer&) = delete;
    CPeer& operator=(const CPeer&) = delete;

    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    std::optional<Bytes> Receive(int timeoutMs)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return std::nullopt;
        Bytes message(256);
        const ssize_t n = ::recv(m_fd, message.data(), message.size(), 0);
        if (n <= 0)
            return std::nullopt;
        message.resize(static_cast<std::size_t>(n));
        return message;
    }
    void Send(const Bytes& report) { ASSERT_EQ(::send(m_fd, report.data(), report.size(), 0), ssize_t(report.size())); }

private:
    int m_fd;
};

class HidrawDeviceTest : public ::testing::Test {
protected:
    static constexpr int kBoundMs = 150;

    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
        // A small buffer: a peer that stops reading is full after a few reports.
        const int size = 4096;
        ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        m_peer = std::make_unique<CPeer>(fds[1]);
        m_device = std::make_unique<links::CHidrawDevice>(fds[0], kPath, links::CNodeLock(), kBoundMs);
    }

    int Read(Bytes& data, int timeoutMs)
    {
        data.assign(64, 0);
        const int n = m_device->ReadReport(data.data(), data.size(), timeoutMs);
        data.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return n;
    }

    // Writes until the peer's buffer refuses a report; the refused one's
    // time is returned, or -1 if every write was taken.
    long long FillUntilRefused(std::uint8_t fill, int& taken)
    {
        const Bytes report = Report(fill);
        for (taken = 0; taken < 500; ++taken) {
            const auto start = Clock::now();
            if (!m_device->WriteReport(report.data(), report.size()))
                return MsSince(start);
        }
        return -1;
    }

    std::unique_ptr<CPeer> m_peer;
    std::unique_ptr<links::CHidrawDevice> m_device;
};

TEST_F(HidrawDeviceTest, ReportsPassWholeAndInOrder)
{
    for (std::uint8_t i = 1; i <= 3; ++i) {
        const Bytes report = Report(i);
        EXPECT_TRUE(m_device->WriteReport(report.data(), report.size()));
    }
    for (std::uint8_t i = 1; i <= 3; ++i)
        EXPECT_EQ(m_peer->Receive(1000), Report(i));
    m_peer->Send(Bytes(64, 0x5A));
    Bytes data;
    EXPECT_EQ(Read(data, 1000), 64);
    EXPECT_EQ(data, Bytes(64, 0x5A));
    const auto start = Clock::now();
    EXPECT_EQ(Read(data, 100), 0);
    EXPECT_GE(MsSince(start), 90);
}

TEST_F(HidrawDeviceTest, ADeviceThatStopsTakingReportsCostsEachWriteOnlyItsBound)
{
    int taken = 0;
    const long long refused = FillUntilRefused(1, taken);
    ASSERT_GE(refused, 0) << "the peer took every write";
    EXPECT_GE(refused, kBoundMs - 20);
    EXPECT_LT(refused, kBoundMs + 500);
    // Tries in a row: each is refused within its bound, none waits for the
    // kernel's limit on the one still held.
    const Bytes report = Report(2);
    const auto start = Clock::now();
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(m_device->WriteReport(report.data(), report.size()));
    EXPECT_LT(MsSince(start), 10LL * (kBoundMs + 100));
    // The device reads again: whole reports, the held one last, and a new
    // write goes through.
    int received = 0;
    while (auto message = m_peer->Receive(300)) {
        EXPECT_EQ(message->size(), 65u);
        EXPECT_EQ((*message)[1], 1) << "only the reports handed over before the refusal go out";
        ++received;
    }
    EXPECT_EQ(received, taken + 1);
    const Bytes next = Report(3);
    EXPECT_TRUE(m_device->WriteReport(next.data(), next.size()));
    EXPECT_EQ(m_peer->Receive(1000), next);
}

TEST_F(HidrawDeviceTest, ClosingWhileAWriteIsHeldEndsPromptly)
{
    int taken = 0;
    ASSERT_GE(FillUntilRefused(1, taken), 0);
    const auto start = Clock::now();
    m_device.reset();
    EXPECT_LT(MsSince(start), 500);
}

TEST_F(HidrawDeviceTest, TheLastAnswerIsReadBeforeTheHangUp)
{
    m_peer->Send(Bytes(64, 0x11));
    m_peer->Close();
    Bytes data;
    EXPECT_EQ(Read(data, 1000), 64);
    EXPECT_EQ(data, Bytes(64, 0x11));
    for (int round = 0; round < 2; ++round) {
        const auto start = Clock::now();
        EXPECT_EQ(Read(data, 1000), -1);
        EXPECT_LT(MsSince(start), 500);
    }
    const Bytes report = Report(1);
    EXPECT_FALSE(m_device->WriteReport(report.data(), report.size()));
}

// Takes every event that waits within timeoutMs.
std::vector<links::HidPlugEvent> Drain(links::IHidMonitor& watch, int timeoutMs)
{
    std::vector<links::HidPlugEvent> events;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
        const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        if (!platform::WaitForHandle(watch.Handle(), std::max(left, 0)))
            break;
        links::HidPlugEvent event;
        bool any = false;
        while (watch.Take(event)) {
            any = true;
            if (event.node == kPath)
                events.push_back(event);
        }
        if (!any)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // another subsystem's stir
    }
    return events;
}

TEST_F(HidrawDeviceTest, AHangUpIsARemovalOnceInEveryWatchWithoutUdev)
{
    // One watch made before the device opened (a station's), and one after
    // (the link's own); neither needs udev's daemon for this.
    auto earlier = links::MakeHidrawWatch();
    ASSERT_NE(earlier, nullptr);
    m_device.reset();
    SetUp();
    auto later = links::MakeHidrawWatch();
    ASSERT_NE(later, nullptr);
    EXPECT_FALSE(platform::WaitForHandle(later->Handle(), 50)) << "nothing to tell while the device is there";

    const auto start = Clock::now();
    m_peer->Close();
    for (links::IHidMonitor* watch : {earlier.get(), later.get()}) {
        ASSERT_TRUE(platform::WaitForHandle(watch->Handle(), 1000));
        EXPECT_LT(MsSince(start), 500) << "told without any read or write";
        const auto events = Drain(*watch, 200);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].action, "remove");
    }
    // Once told, the hang-up no longer keeps the watch signalled.
    EXPECT_FALSE(platform::WaitForHandle(later->Handle(), 100));
}

TEST_F(HidrawDeviceTest, AClosedDeviceLeavesTheWatchQuiet)
{
    auto watch = links::MakeHidrawWatch();
    ASSERT_NE(watch, nullptr);
    m_device.reset();
    m_peer->Close();
    EXPECT_TRUE(Drain(*watch, 200).empty()) << "closing our own end is no removal";
}

}  // namespace
