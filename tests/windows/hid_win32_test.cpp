// The Windows HID device class over a named pipe in place of the device's
// handle: reports that complete after a read timed out, order and whole
// reports, the report id, closing with a read pending, and writes that fail
// (device gone) or never complete (device not taking reports).
#include "links/hid_device_win32.h"
#include "tests/windows/freed_memory_guard.h"
#include "tests/windows/pipe_device.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <numeric>
#include <thread>

namespace {

using links::CWin32HidDevice;
using vexlo_test::Bytes;
using vexlo_test::CPipeDevice;
using vexlo_test::Report;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kWireReport = 65;

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class HidDeviceWin32Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_pipe.Connected()) << "named pipe: error " << ::GetLastError();
        m_device = std::make_unique<CWin32HidDevice>(m_pipe.TakeClient(), kWireReport, kWireReport);
    }

    // Reads one report's data, as the link does: 64 bytes at most.
    int Read(Bytes& data, int timeoutMs)
    {
        data.assign(64, 0xEE);
        const int n = m_device->ReadReport(data.data(), data.size(), timeoutMs);
        data.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return n;
    }

    CPipeDevice m_pipe;
    std::unique_ptr<CWin32HidDevice> m_device;
};

Bytes DataOf(const Bytes& report) { return Bytes(report.begin() + 1, report.end()); }

TEST_F(HidDeviceWin32Test, ReportArrivingAfterATimedOutReadIsDeliveredByTheNextRead)
{
    Bytes data;
    // Several reads time out in a row: each finds the one read still
    // pending instead of starting another.
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        EXPECT_EQ(Read(data, 50), 0);
        EXPECT_GE(MsSince(start), 40) << "the read waited its time";
    }
    // The report completes the pending read while nobody waits for it.
    ASSERT_TRUE(m_pipe.Send(Report(1)));
    EXPECT_EQ(Read(data, 1000), 64);
    EXPECT_EQ(data, DataOf(Report(1)));
    // Nothing else was waiting: the next read times out again.
    EXPECT_EQ(Read(data, 50), 0);
}

TEST_F(HidDeviceWin32Test, SeveralReportsArriveInOrderWholeAndWithoutTheReportId)
{
    for (std::uint8_t first : {0x10, 0x50, 0x90, 0xD0})
        ASSERT_TRUE(m_pipe.Send(Report(first)));
    Bytes data;
    for (std::uint8_t first : {0x10, 0x50, 0x90, 0xD0}) {
        SCOPED_TRACE(static_cast<int>(first));
        ASSERT_EQ(Read(data, 1000), 64);
        EXPECT_EQ(data.front(), first) << "the report id is not delivered";
        EXPECT_EQ(data, DataOf(Report(first)));
    }
    EXPECT_EQ(Read(data, 50), 0);
}

TEST_F(HidDeviceWin32Test, ReadPlacesNoMoreThanTheCapacity)
{
    ASSERT_TRUE(m_pipe.Send(Report(7)));
    std::uint8_t area[16];
    std::fill(std::begin(area), std::end(area), 0xEE);
    EXPECT_EQ(m_device->ReadReport(area, 10, 1000), 10);
    EXPECT_EQ(area[0], 7);
    EXPECT_EQ(area[9], 16);
    EXPECT_EQ(area[10], 0xEE) << "nothing past the capacity";
}

TEST_F(HidDeviceWin32Test, ReadFromAThreadThatEndedLosesNoReport)
{
    // The worker that timed out ends, and Windows cancels the read it
    // started; the report that comes later is still delivered to the next
    // worker, after at most one failed read.
    std::thread([this] {
        Bytes data;
        EXPECT_EQ(Read(data, 30), 0);
    }).join();
    ASSERT_TRUE(m_pipe.Send(Report(0x21)));
    Bytes data;
    int n = Read(data, 1000);
    if (n < 0)
        n = Read(data, 1000);
    ASSERT_EQ(n, 64);
    EXPECT_EQ(data, DataOf(Report(0x21)));
}

TEST_F(HidDeviceWin32Test, WritesTheWholeReportAsOneMessage)
{
    Bytes report = Report(0x33);
    EXPECT_TRUE(m_device->WriteReport(report.data(), report.size()));
    EXPECT_EQ(m_pipe.Receive(1000), report);
}

TEST_F(HidDeviceWin32Test, ShortReportIsPaddedToTheDeviceReportLength)
{
    const Bytes shortReport{0, 1, 2, 3};
    EXPECT_TRUE(m_device->WriteReport(shortReport.data(), shortReport.size()));
    Bytes expected(kWireReport, 0);
    std::copy(shortReport.begin(), shortReport.end(), expected.begin());
    EXPECT_EQ(m_pipe.Receive(1000), expected);
}

TEST_F(HidDeviceWin32Test, DestroyingWithAReadPendingReturnsPromptlyAndFreesNothingInUse)
{
    // The read is started by another thread, which then stays busy: its
    // request completes on its own time, as a driver's does, not within
    // the destroying thread's calls.
    std::atomic<bool> handedOver{false};
    std::atomic<bool> release{false};
    std::thread worker([&] {
        Bytes data;
        EXPECT_EQ(Read(data, 20), 0);  // a read is now pending
        handedOver = true;
        const auto start = Clock::now();
        while (!release && MsSince(start) < 5000) {
        }
    });
    while (!handedOver)
        std::this_thread::yield();
    {
        vexlo_test::CFreedMemoryGuard guard;
        const auto start = Clock::now();
        m_device.reset();
        EXPECT_LT(MsSince(start), 500);
        EXPECT_GT(guard.Kept(), 0u) << "the device's memory went back to the allocator";
        // The device end goes on writing into the closed pipe, and the
        // request completes late, if it was left pending.
        EXPECT_FALSE(m_pipe.Send(Report(0x44)));
        ::Sleep(100);
        EXPECT_TRUE(guard.Intact()) << "freed memory was written after the device was destroyed";
    }
    release = true;
    worker.join();
}

TEST_F(HidDeviceWin32Test, ReportsArrivingAtAnyMomentAgainstShortReadsAreNeitherLostNorRepeated)
{
    // Reads of 1 ms time out all the time; the reports come at uneven
    // moments, some of them just as a read gives up.
    constexpr std::size_t kReports = 300;
    std::thread device([this] {
        for (int i = 0; i < static_cast<int>(kReports); ++i) {
            Bytes report = Report(static_cast<std::uint8_t>(i));
            report[2] = static_cast<std::uint8_t>(i >> 8);
            if (!m_pipe.Send(report))
                return;
            if (i % 7 != 0)
                ::Sleep(static_cast<DWORD>(i % 3));
        }
    });
    std::vector<int> received;
    const auto start = Clock::now();
    Bytes data;
    while (received.size() < kReports && MsSince(start) < 10000) {
        const int n = Read(data, 1);
        if (n == 0)
            continue;
        received.push_back(n == 64 ? data[0] | (data[1] << 8) : -1);
        if (received.back() != static_cast<int>(received.size()) - 1)
            break;
    }
    device.join();
    std::vector<int> expected(kReports);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(received, expected) << "each report once, in order";
    EXPECT_EQ(Read(data, 20), 0);
}

TEST_F(HidDeviceWin32Test, DeviceGoneFailsReadsAndWritesPromptly)
{
    Bytes data;
    ASSERT_EQ(Read(data, 20), 0);  // pending when the device goes
    m_pipe.CloseServer();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto start = Clock::now();
        EXPECT_EQ(Read(data, 1000), -1);
        EXPECT_LT(MsSince(start), 500) << "read";
        const Bytes report = Report(1);
        start = Clock::now();
        EXPECT_FALSE(m_device->WriteReport(report.data(), report.size()));
        EXPECT_LT(MsSince(start), 500) << "write";
    }
}

TEST(HidDeviceWin32WriteTest, WriteThatIsNeverTakenFailsWithinItsBound)
{
    // A pipe without a buffer: a write completes only when the device reads.
    CPipeDevice pipe(0);
    ASSERT_TRUE(pipe.Connected());
    constexpr int kBoundMs = 300;
    CWin32HidDevice device(pipe.TakeClient(), kWireReport, kWireReport, kBoundMs);
    const Bytes report = Report(5);
    // Whatever the pipe still buffers is taken at once; the first write it
    // no longer takes is cancelled at the bound.
    bool refused = false;
    for (int i = 0; i < 200 && !refused; ++i) {
        const auto start = Clock::now();
        if (!device.WriteReport(report.data(), report.size())) {
            refused = true;
            const long long took = MsSince(start);
            EXPECT_GE(took, kBoundMs - 20);
            EXPECT_LT(took, kBoundMs + 700);
        }
    }
    ASSERT_TRUE(refused) << "the pipe took every write";
    // The device reads again: what it gets are whole reports, and a new
    // write goes through.
    while (auto message = pipe.Receive(100))
        EXPECT_EQ(*message, report);
    std::thread reader([&pipe] { EXPECT_EQ(pipe.Receive(2000), Report(6)); });
    const Bytes next = Report(6);
    EXPECT_TRUE(device.WriteReport(next.data(), next.size()));
    reader.join();
}

}  // namespace
