// The USB link over the Windows device class and monitor, with a named pipe
// in the device's place: a frame goes out as whole 65-byte reports, a
// report comes back as 64 bytes, the removal of the opened device reaches
// the link's removal watch, and a device that goes away fails promptly.
#include "links/hid_device_win32.h"
#include "links/hid_link.h"
#include "links/hid_monitor_win32.h"
#include "platform/utf8_path.h"
#include "tests/links/message_recorder.h"
#include "tests/windows/device_broadcast.h"
#include "tests/windows/pipe_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <numeric>

namespace {

using vexlo_test::Bytes;
using vexlo_test::CPipeDevice;
using Clock = std::chrono::steady_clock;

constexpr int kVid = 0x4D8;
constexpr int kPid = 0x3C;
const std::string kPath = "\\\\?\\hid#vid_04d8&pid_003c#7&1a2b3c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

// The system backend's parts around one pipe: the enumeration lists it as
// the TQX-5, opening it hands out the Windows device class over the pipe's
// client end, and the monitor is the real one.
class CPipeHidBackend final : public links::IHidBackend {
public:
    explicit CPipeHidBackend(CPipeDevice& pipe) : m_pipe(pipe) {}

    std::vector<links::HidDeviceInfo> Enumerate() override
    {
        links::HidDeviceInfo info;
        info.path = kPath;
        info.vendorId = kVid;
        info.productId = kPid;
        return {info};
    }
    links::HidOpenResult OpenPath(const std::string& path) override
    {
        links::HidOpenResult result;
        if (path != kPath || !m_pipe.Connected())
            return result;
        result.status = links::HidOpenStatus::Opened;
        result.device = std::make_unique<links::CWin32HidDevice>(m_pipe.TakeClient(), 65, 65);
        return result;
    }
    std::unique_ptr<links::IHidMonitor> WatchHidraw() override
    {
        auto monitor = links::MakeWin32HidMonitor();
        m_window = monitor ? monitor->Window() : nullptr;
        return monitor;
    }

    HWND MonitorWindow() const { return m_window; }

private:
    CPipeDevice& m_pipe;
    HWND m_window = nullptr;
};

class HidLinkWin32Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_pipe.Connected());
        m_link.SetBackend(&m_backend);
        ASSERT_TRUE(m_link.Open(kVid, kPid));
    }

    CPipeDevice m_pipe;
    CPipeHidBackend m_backend{m_pipe};
    vexlo_test::MessageRecorder m_messages;
    CHidLink m_link;
};

TEST_F(HidLinkWin32Test, FrameGoesOutAsWholeReportsBehindReportIdZero)
{
    std::vector<std::uint8_t> frame(130);
    std::iota(frame.begin(), frame.end(), std::uint8_t{1});
    EXPECT_TRUE(m_link.Write(frame.data(), static_cast<int>(frame.size())));
    Bytes carried;
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        const auto report = m_pipe.Receive(1000);
        ASSERT_TRUE(report);
        ASSERT_EQ(report->size(), 65u);
        EXPECT_EQ((*report)[0], 0);
        carried.insert(carried.end(), report->begin() + 1, report->end());
    }
    EXPECT_FALSE(m_pipe.Receive(50)) << "three reports, no more";
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), carried.begin()));
    EXPECT_TRUE(std::all_of(carried.begin() + 130, carried.end(), [](std::uint8_t b) { return b == 0xFF; }));
}

TEST_F(HidLinkWin32Test, ReadGivesTheReportWithin100MsAndNothingWithoutOne)
{
    std::uint8_t area[64];
    auto start = Clock::now();
    EXPECT_EQ(m_link.Read(area, 64), 0);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(90));
    EXPECT_LT(waited, std::chrono::milliseconds(400));
    ASSERT_TRUE(m_pipe.Send(vexlo_test::Report(0x30)));
    EXPECT_EQ(m_link.Read(area, 64), 64);
    EXPECT_EQ(area[0], 0x30);
    EXPECT_EQ(area[63], 0x30 + 63);
}

TEST_F(HidLinkWin32Test, RemovalOfTheOpenedDeviceReachesTheRemovalWatch)
{
    ASSERT_NE(m_backend.MonitorWindow(), nullptr);
    EXPECT_FALSE(platform::WaitForHandle(m_link.DeviceChangeHandle(), 0));
    // Windows names the interface in its own letter case.
    std::string upper = kPath;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
    vexlo_test::CDeviceBroadcast removal(platform::Utf8ToWide(upper));
    ::SendMessageW(m_backend.MonitorWindow(), WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, removal.AsParam());

    EXPECT_TRUE(platform::WaitForHandle(m_link.DeviceChangeHandle(), 0));
    std::uint32_t event = 0;
    std::string path;
    ASSERT_TRUE(m_link.TakeDeviceChange(event, path));
    EXPECT_EQ(event, static_cast<std::uint32_t>(DBT_DEVICEREMOVECOMPLETE));
    EXPECT_EQ(path, upper);
    EXPECT_TRUE(m_link.IsOpenedDevice(path));
}

TEST_F(HidLinkWin32Test, DeviceThatGoesAwayFailsReadAndWritePromptly)
{
    m_pipe.CloseServer();
    std::uint8_t area[64] = {};
    const auto start = Clock::now();
    EXPECT_EQ(m_link.Read(area, 64), 0);
    EXPECT_FALSE(m_link.Write(area, 64));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(300));
    m_link.Close();
    EXPECT_FALSE(m_link.IsOpen());
    EXPECT_EQ(m_link.DeviceChangeHandle(), platform::kNoWaitHandle);
}

}  // namespace
