// The window's behaviour on the USB link, with fake HID devices and the
// simulated bootloader behind them (no virtual HID device can exist on this
// kernel), and the test host handing the link's device-change events over as
// a host's watch does: Connect, and the device-change events of the removal
// watch. Only the removal of the opened device disconnects; an arrival, the
// removal of another device and events naming nothing are ignored. A
// removal while the file dialog of Load Hex File is open disconnects inside
// the dialog's loop, and the load then leaves the window disconnected.
// Then `--usb-serial` and `--usb-path`: with several devices attached,
// Connect opens the one chosen and names what it looked for when that one
// is not there.
#include "app/launch_options.h"
#include "app/resource_ids.h"
#include "app/vexlo_dlg.h"
#include "fake_hid_backend.h"
#include "platform/file_chooser.h"
#include "test_dialog_host.h"
#include "test_image.h"
#include "tests/core/temp_dir.h"

#include <gtest/gtest.h>

using namespace res;
using namespace windowtest;

namespace {

constexpr const char* kDevicePath = "/dev/hidraw4";

// A file dialog during which the device is unplugged: the removal is
// handled in the dialog's own loop, as a desktop's dialog runs the window's
// events, before the technician picks the file.
class UnplugWhileChoosing final : public platform::IFileChooser {
public:
    UnplugWhileChoosing(vexlo_test::FakeHidBackend& backend, TestWindow& window, std::string path)
        : m_backend(backend), m_window(window), m_path(std::move(path))
    {
    }
    std::optional<std::string> ChooseOpenFile(const std::string&) override
    {
        m_backend.InjectPlug("remove", kDevicePath);
        m_window.host.RunUntil([this] { return !m_window.dlg.m_connected; }, kAnswerTimeoutMs);
        return m_path;
    }

private:
    vexlo_test::FakeHidBackend& m_backend;
    TestWindow& m_window;
    std::string m_path;
};

class WindowUsb : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_backend.AddDevice(kDevicePath, 0x04D8, 0x003C, &m_device);
        d.m_engine.m_usb.SetBackend(&m_backend);
    }
    void Connect()
    {
        ASSERT_TRUE(w.Click(IDC_CONNECT));
        ASSERT_TRUE(w.host.RunUntil([&] { return d.m_connected && LogHas(d, "Device: Build number present: 0100"); },
                                    kAnswerTimeoutMs))
            << LogDump(d);
    }

    RecordingSink m_sink;
    sim::CSimDevice m_device;
    vexlo_test::FakeHidBackend m_backend;
    TestWindow w;
    CVexloDlg& d = w.dlg;
};

TEST_F(WindowUsb, ConnectWatchesTheOpenedDevice)
{
    Connect();
    EXPECT_EQ(EnabledButtons(d), "LCB");
    EXPECT_EQ(d.m_pidText, "0x3C");
    EXPECT_TRUE(m_backend.MonitorAlive());
    EXPECT_TRUE(w.host.WatchingDevice());
}

TEST_F(WindowUsb, IgnoredDeviceChanges)
{
    Connect();
    const std::pair<std::uint32_t, const char*> events[] = {
        {0x8000u, kDevicePath},      // arrival of the opened device
        {0x8004u, "/dev/hidraw9"},   // removal of another device
        {0x8004u, ""},               // removal naming nothing
        {0x8006u, kDevicePath},      // an event outside the removal range
    };
    for (const auto& [event, path] : events) {
        const std::string before = d.m_logText;
        EXPECT_TRUE(d.OnDeviceChange(event, path));
        EXPECT_TRUE(d.m_connected) << event << " " << path;
        EXPECT_EQ(d.m_logText, before);
    }
    // The same through the watch.
    const std::string before = d.m_logText;
    m_backend.InjectPlug("add", "/dev/hidraw5");
    m_backend.InjectPlug("remove", "/dev/hidraw5");
    w.host.RunFor(300);
    EXPECT_TRUE(d.m_connected);
    EXPECT_EQ(d.m_logText, before);
}

TEST_F(WindowUsb, RemovalOfTheOpenedDeviceDisconnects)
{
    for (const bool throughTheWatch : {true, false}) {
        SCOPED_TRACE(throughTheWatch ? "the link's watch" : "the window system's event");
        Connect();
        if (throughTheWatch)
            m_backend.InjectPlug("remove", kDevicePath);
        else
            EXPECT_TRUE(d.OnDeviceChange(0x8004u, kDevicePath));
        ASSERT_TRUE(w.host.RunUntil([&] { return !d.m_connected; }, kAnswerTimeoutMs));
        EXPECT_EQ(LogLines(d).back(), "Device disconnected");
        EXPECT_EQ(EnabledButtons(d), "C");
        EXPECT_EQ(w.Peer(IDC_CONNECT).text, "Connect");
        EXPECT_FALSE(d.m_engine.IsLinkOpen(LINK_USB));
        // The watch ends with the link.
        EXPECT_FALSE(w.host.WatchingDevice());
        EXPECT_TRUE(w.host.RunUntil([&] { return !m_backend.MonitorAlive(); }, kAnswerTimeoutMs));
        EXPECT_TRUE(m_sink.Messages().empty());
    }
}

TEST_F(WindowUsb, RemovalWhileChoosingAFile)
{
    Connect();
    vexlo_test::TempDir dir;
    TestImage image;
    std::string error;
    ASSERT_TRUE(MakeTestImage(dir.Path(), "image", ImageSpec{}, image, error)) << error;
    UnplugWhileChoosing chooser(m_backend, w, image.path);
    d.m_engine.m_image.SetFileChooser(&chooser);
    const std::uint32_t imageInfosBefore = m_device.RequestCount(CMD_IMAGE_INFO);

    ASSERT_TRUE(w.Click(IDC_LOAD_HEX));
    // The image is loaded, but the window stays disconnected: nothing
    // offered, nothing sent to a device that is gone.
    std::vector<std::string> expected{"Device disconnected"};
    for (const std::string& line : LoadedImageLines(image.path))
        expected.push_back(line);
    EXPECT_EQ(LastLogLines(d, 6), expected);
    EXPECT_EQ(EnabledButtons(d), "C");
    EXPECT_EQ(w.Peer(IDC_CONNECT).text, "Connect");
    EXPECT_EQ(int(d.m_engine.m_command), int(CMD_APP_INFO));  // no identity request built
    EXPECT_FALSE(d.m_engine.IsRequestPending());
    EXPECT_EQ(m_device.RequestCount(CMD_IMAGE_INFO), imageInfosBefore);
    d.m_engine.m_image.SetFileChooser(nullptr);
}

class WindowUsbChoice : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_backend.AddDevice("/dev/hidraw3", 0x04D8, 0x003C, &m_first).SetSerial("TQX5-0001");
        m_backend.AddDevice("/dev/hidraw8", 0x04D8, 0x003C, &m_second).SetSerial("TQX5-0002");
    }
    // The window as `vexlo --usb-serial SERIAL --usb-path PATH` opens it
    // (empty: the option not given), on the two fake devices.
    void StartWith(TestWindow& w, const std::string& serial, const std::string& path)
    {
        w.dlg.m_engine.m_usb.SetBackend(&m_backend);
        LaunchOptions options;
        options.usbSerial = serial;
        options.usbPath = path;
        w.dlg.ApplyLaunchOptions(options);
    }

    RecordingSink m_sink;
    sim::CSimDevice m_first;
    sim::CSimDevice m_second;
    vexlo_test::FakeHidBackend m_backend;
};

TEST_F(WindowUsbChoice, ConnectOpensTheChosenDevice)
{
    struct Case {
        const char* serial;
        const char* path;
        const char* opened;
    };
    const Case cases[] = {
        {"", "", "/dev/hidraw3"},  // no choice: the first
        {"TQX5-0002", "", "/dev/hidraw8"},
        {"", "/dev/hidraw8", "/dev/hidraw8"},
        {"TQX5-0001", "/dev/hidraw3", "/dev/hidraw3"},  // serial and path agree
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.serial) + " " + c.path);
        TestWindow w;
        CVexloDlg& d = w.dlg;
        StartWith(w, c.serial, c.path);
        const std::uint32_t firstBefore = m_first.RequestCount(CMD_BOOT_INFO);
        const std::uint32_t secondBefore = m_second.RequestCount(CMD_BOOT_INFO);

        ASSERT_TRUE(w.Click(IDC_CONNECT));
        ASSERT_TRUE(w.host.RunUntil([&] { return d.m_connected && LogHas(d, "Device: Build number present: 0100"); },
                                    kAnswerTimeoutMs));
        EXPECT_EQ(d.m_engine.m_usb.OpenedPath(), c.opened);
        // Only the chosen device was spoken to.
        const bool second = std::string(c.opened) == "/dev/hidraw8";
        EXPECT_EQ(m_first.RequestCount(CMD_BOOT_INFO) > firstBefore, !second);
        EXPECT_EQ(m_second.RequestCount(CMD_BOOT_INFO) > secondBefore, second);
        EXPECT_TRUE(m_sink.Messages().empty());
        ASSERT_TRUE(w.Click(IDC_CONNECT));  // Disconnect
        EXPECT_FALSE(d.m_connected);
    }
}

TEST_F(WindowUsbChoice, ChosenDeviceMissing)
{
    struct Case {
        const char* serial;
        const char* path;
        const char* message;
    };
    const Case cases[] = {
        {"TQX5-0009", "", "USB Device with VID= 0x4D8 and PID= 0x3C with serial number TQX5-0009 is not found"},
        {"", "/dev/hidraw5", "USB Device with VID= 0x4D8 and PID= 0x3C at /dev/hidraw5 is not found"},
        {"TQX5-0001", "/dev/hidraw8",
         "USB Device with VID= 0x4D8 and PID= 0x3C with serial number TQX5-0001 at /dev/hidraw8 is not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        m_sink.Clear();
        TestWindow w;
        CVexloDlg& d = w.dlg;
        StartWith(w, c.serial, c.path);
        ASSERT_TRUE(w.Click(IDC_CONNECT));
        ASSERT_EQ(m_sink.Messages().size(), 1u);
        EXPECT_EQ(m_sink.Messages()[0].text, c.message);
        EXPECT_FALSE(d.m_connected);
        EXPECT_FALSE(d.m_engine.IsLinkOpen(LINK_USB));
        EXPECT_FALSE(w.host.WatchingDevice());
        EXPECT_EQ(EnabledButtons(d), "C");
    }
}

}  // namespace
