// The USB HID link over the simulator's HID backend: report packing, the bounded read,
// device choice by ids, the messages for a missing or forbidden device, the
// opened-device check and the removal watch.
#include "links/hid_device_match.h"
#include "links/hid_link.h"
#include "platform/notify.h"
#include "protocol/flash_engine.h"
#include "sim/sim_hid_backend.h"
#include "tests/links/message_recorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <numeric>

namespace {

using sim::CSimHidBackend;
using sim::CSimHidDevice;
using vexlo_test::MessageRecorder;
using sim::HidReport;

constexpr int kVid = 0x4D8;
constexpr int kPid = 0x3C;
const std::string kNotFound = "USB Device with VID= 0x4D8 and PID= 0x3C is not found";

// Members are destroyed in reverse order: the link goes first, while the recorder and the backend
// still exist.
class HidLinkTest : public ::testing::Test {
protected:
    void SetUp() override { m_link.SetBackend(&m_backend); }

    CSimHidBackend m_backend;  // outlives the link, which holds its handles
    MessageRecorder m_messages;
    CHidLink m_link;
};

// Gives 1, 2, 3 and so on, so a lost or swapped byte shows. The values stay below 0xFF for the
// lengths used here, at most 245, and so cannot be taken for the fill.
std::vector<std::uint8_t> Counting(int length)
{
    std::vector<std::uint8_t> data(static_cast<std::size_t>(length));
    std::iota(data.begin(), data.end(), std::uint8_t{1});
    return data;
}

TEST_F(HidLinkTest, WritePacksTheFrameIntoReportsBehindReportIdZero)
{
    CSimHidDevice& device = m_backend.AddDevice("/dev/hidraw0", kVid, kPid);
    ASSERT_TRUE(m_link.Open(kVid, kPid));

    struct Case {
        int length;
        std::size_t reports;
    };
    // 64 bytes fill one report exactly and must not add an empty one; 65 spill a single byte into
    // a second. 245 bytes make three full reports and a fourth with 53 data bytes and 11 of fill.
    for (const Case c : {Case{1, 1}, Case{64, 1}, Case{65, 2}, Case{130, 3}, Case{245, 4}}) {
        SCOPED_TRACE(c.length);
        const std::size_t before = device.Written().size();
        const std::vector<std::uint8_t> data = Counting(c.length);
        EXPECT_TRUE(m_link.Write(data.data(), c.length));
        const std::vector<HidReport> written = device.Written();
        ASSERT_EQ(written.size() - before, c.reports);
        std::vector<std::uint8_t> carried;
        for (std::size_t r = before; r < written.size(); ++r) {
            ASSERT_EQ(written[r].size(), 65u);
            EXPECT_EQ(written[r][0], 0) << "report id";
            carried.insert(carried.end(), written[r].begin() + 1, written[r].end());
        }
        // The data in order, then 0xFF up to the end of the last report.
        ASSERT_EQ(carried.size(), c.reports * 64);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), carried.begin()));
        EXPECT_TRUE(std::all_of(carried.begin() + c.length, carried.end(), [](std::uint8_t b) { return b == 0xFF; }));
    }
}

// 130 is 64 + 64 + 2, so the third report carries the values 129 and 130 after its id; of its 65
// bytes 62 remain as fill.
TEST_F(HidLinkTest, WriteOf130BytesEndsWithTwoDataBytesAnd62Fill)
{
    CSimHidDevice& device = m_backend.AddDevice("/dev/hidraw0", kVid, kPid);
    ASSERT_TRUE(m_link.Open(kVid, kPid));
    const std::vector<std::uint8_t> data = Counting(130);
    m_link.Write(data.data(), 130);
    const std::vector<HidReport> written = device.Written();
    ASSERT_EQ(written.size(), 3u);
    const HidReport& third = written[2];
    EXPECT_EQ(third[0], 0);
    EXPECT_EQ(third[1], 129);
    EXPECT_EQ(third[2], 130);
    EXPECT_EQ(std::count(third.begin() + 3, third.end(), 0xFF), 62);
}

// Covers a link that is not open, and an open link given a count of zero or less. Write must
// return false and leave the device untouched in both cases.
TEST_F(HidLinkTest, WriteOfNothingSendsNothing)
{
    CSimHidDevice& device = m_backend.AddDevice("/dev/hidraw0", kVid, kPid);
    const std::uint8_t byte = 0x55;
    EXPECT_FALSE(m_link.Write(&byte, 1)) << "closed link";
    ASSERT_TRUE(m_link.Open(kVid, kPid));
    EXPECT_FALSE(m_link.Write(&byte, 0));
    EXPECT_FALSE(m_link.Write(&byte, -5));
    EXPECT_TRUE(device.Written().empty());
}

// An empty wait must end by itself with 0 and leave the link usable, so the report queued
// afterwards is read without opening again.
TEST_F(HidLinkTest, ReadWaitsAbout100MsThenALaterReportStillArrives)
{
    CSimHidDevice& device = m_backend.AddDevice("/dev/hidraw0", kVid, kPid);
    ASSERT_TRUE(m_link.Open(kVid, kPid));
    std::uint8_t area[256];

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_link.Read(area, 245), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound leaves 5 ms for clock and timer rounding; the upper one is wide so that a
    // busy machine does not fail the test.
    EXPECT_GE(waited, std::chrono::milliseconds(95));
    EXPECT_LT(waited, std::chrono::milliseconds(1500));

    HidReport report(64);
    std::iota(report.begin(), report.end(), std::uint8_t{0x40});
    device.QueueInput(report);
    ASSERT_EQ(m_link.Read(area, 245), 64);
    EXPECT_TRUE(std::equal(report.begin(), report.end(), area));
}

TEST_F(HidLinkTest, ReadPlacesNoMoreThanAsked)
{
    CSimHidDevice& device = m_backend.AddDevice("/dev/hidraw0", kVid, kPid);
    ASSERT_TRUE(m_link.Open(kVid, kPid));
    device.QueueInput(HidReport(64, 0xAB));
    std::uint8_t area[64];
    // Zeroed so that a write past the tenth byte shows at area[10], as the report holds 0xAB
    // throughout.
    std::fill(std::begin(area), std::end(area), 0);
    EXPECT_EQ(m_link.Read(area, 10), 10);
    EXPECT_EQ(area[9], 0xAB);
    EXPECT_EQ(area[10], 0);
}

// Devices are listed in the order they were added, and the link takes the first whose ids both
// match: hidraw1, though hidraw0 is listed earlier.
TEST_F(HidLinkTest, FirstMatchingDeviceIsTakenAndTheOtherIsNotHeld)
{
    CSimHidDevice& other = m_backend.AddDevice("/dev/hidraw0", 0x046D, 0xC52B, nullptr, "Receiver");
    CSimHidDevice& first = m_backend.AddDevice("/dev/hidraw1", kVid, kPid);
    CSimHidDevice& second = m_backend.AddDevice("/dev/hidraw2", kVid, kPid);
    ASSERT_TRUE(m_link.Open(kVid, kPid));
    EXPECT_EQ(first.OpenHandles(), 1);
    EXPECT_EQ(second.OpenHandles(), 0);
    EXPECT_EQ(other.OpenHandles(), 0);
    EXPECT_TRUE(m_link.IsOpenedDevice("/dev/hidraw1"));
    EXPECT_TRUE(m_messages.Shown().empty());

    const std::vector<links::HidDeviceInfo> listed = m_link.FindDevices(kVid, kPid);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].path, "/dev/hidraw1");
    EXPECT_EQ(listed[1].path, "/dev/hidraw2");
    EXPECT_EQ(listed[0].product, "TQX-5 Bootloader");
}

// A PC's HID interfaces as a listing gives them: path and ids only, each
// string a request of its own that the backend counts (on Windows one
// request over USB to the device).
class CountingListingBackend final : public links::IHidBackend {
public:
    // The serial is kept aside and left out of the listed info, so a caller can learn it only
    // through ReadStrings, where the request is counted.
    void Add(const std::string& path, int vendorId, int productId, const std::string& serial)
    {
        links::HidDeviceInfo info;
        info.path = path;
        info.vendorId = vendorId;
        info.productId = productId;
        m_devices.push_back(info);
        m_serials[path] = serial;
    }
    std::vector<links::HidDeviceInfo> Enumerate() override { return m_devices; }
    // Fills in the strings of one listed interface and records its path. Since m_serials is read
    // with operator[], a path that was not added would get an empty serial.
    void ReadStrings(links::HidDeviceInfo& device) override
    {
        m_asked.push_back(device.path);
        device.product = "Product of " + device.path;
        device.manufacturer = "Maker";
        device.serial = m_serials[device.path];
    }
    links::HidOpenResult OpenPath(const std::string&) override { return {}; }
    std::unique_ptr<links::IHidMonitor> WatchHidraw() override { return nullptr; }

    std::vector<std::string> m_asked;  // the paths asked for their strings

private:
    std::vector<links::HidDeviceInfo> m_devices;
    std::map<std::string, std::string> m_serials;
};

TEST(HidListingTest, OnlyTheInterfacesWithTheWantedIdsAreAskedForTheirStrings)
{
    // Keyboards, mice, a headset and a scanner around two TQX-5s.
    CountingListingBackend backend;
    for (int i = 0; i < 40; ++i) {
        const std::string path = "\\\\?\\hid#" + std::to_string(i);
        if (i == 17 || i == 33)
            backend.Add(path, kVid, kPid, "SN" + std::to_string(i));
        else
            backend.Add(path, 0x046D + i % 3, 0xC52B + i, "other");
    }
    CHidLink link;
    link.SetBackend(&backend);
    const std::vector<links::HidDeviceInfo> found = link.FindDevices(kVid, kPid);
    ASSERT_EQ(found.size(), 2u);
    // Comparing the whole list checks three things at once: no other interface was asked, none was
    // asked twice, and the order is that of the listing.
    EXPECT_EQ(backend.m_asked, (std::vector<std::string>{found[0].path, found[1].path}));
    EXPECT_EQ(found[0].serial, "SN17");
    EXPECT_EQ(found[1].serial, "SN33");
    EXPECT_EQ(found[1].product, "Product of " + found[1].path);

    // A choice by serial number reads the strings it compares, of those two.
    backend.m_asked.clear();
    link.SetSelection("SN33", "");
    const std::vector<links::HidDeviceInfo> chosen = link.FindDevices(kVid, kPid);
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].serial, "SN33");
    // SN17 can be rejected only after its serial has been read, so the one device chosen costs two
    // requests. Clearing m_asked beforehand keeps the first search out of the count.
    EXPECT_EQ(backend.m_asked.size(), 2u);
}

// The switch is set while the link is closed, and each setting is checked after the Open that
// follows it. Without the watch the device still opens, but there is no handle to wait on.
TEST_F(HidLinkTest, OpenWithoutItsOwnRemovalWatchStartsNoMonitor)
{
    m_backend.AddDevice("/dev/hidraw3", kVid, kPid);
    m_link.SetOwnRemovalWatch(false);
    ASSERT_TRUE(m_link.Open(kVid, kPid));
    EXPECT_FALSE(m_backend.MonitorAlive());
    EXPECT_EQ(m_link.DeviceChangeHandle(), platform::kNoWaitHandle);
    m_link.Close();
    m_link.SetOwnRemovalWatch(true);
    ASSERT_TRUE(m_link.Open(kVid, kPid));
    EXPECT_TRUE(m_backend.MonitorAlive());
}

// The ids come as int, so a comparison of the low 16 bits alone would accept wrong values: 0x104D8
// ends in 04D8, and -0xFFC4 ends in 003C, since 0x10000 - 0xFFC4 = 0x3C. These must be refused.
TEST_F(HidLinkTest, IdsAreCompared16BitWidened)
{
    m_backend.AddDevice("/dev/hidraw0", 0x04D8, 0x003C);
    struct Case {
        int vid;
        int pid;
        bool opens;
    };
    for (const Case c : {Case{0x4D8, 0x3C, true}, Case{0x04D8, 0x003C, true}, Case{0x104D8, 0x3C, false},
                         Case{0x4D8, 0x1003C, false}, Case{-1, 0x3C, false}, Case{0x4D8, -0xFFC4, false},
                         Case{0x4D9, 0x3C, false}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.vid << ":" << c.pid);
        EXPECT_EQ(m_link.Open(c.vid, c.pid), c.opens);
        EXPECT_EQ(m_link.IsOpen(), c.opens);
        m_link.Close();
    }
}

// A device is listed here, but with other ids, so it is the comparison that fails and not an empty
// listing. After the failed Open, Read gives 0 and there is no handle to wait on.
TEST_F(HidLinkTest, NotFoundShowsTheIdsInHexWithoutCaption)
{
    m_backend.AddDevice("/dev/hidraw0", 0x046D, 0xC52B);
    EXPECT_FALSE(m_link.Open(kVid, kPid));
    EXPECT_FALSE(m_link.IsOpen());
    std::uint8_t area[64];
    EXPECT_EQ(m_link.Read(area, 64), 0);
    EXPECT_EQ(m_link.DeviceChangeHandle(), platform::kNoWaitHandle);
    const auto shown = m_messages.Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, kNotFound);
    EXPECT_EQ(shown[0].caption, "");
    EXPECT_EQ(shown[0].icon, platform::MessageIcon::Error);
}

// A device with the right ids that may not be opened must not be reported as missing. The parts of
// the text are searched one by one, so their order and the words between them are free.
TEST_F(HidLinkTest, ForbiddenNodeGetsItsOwnMessageNamingDeviceAndRemedy)
{
    CSimHidDevice& device = m_backend.AddDevice("/dev/hidraw7", kVid, kPid);
    device.SetOpenStatus(links::HidOpenStatus::PermissionDenied);
    EXPECT_FALSE(m_link.Open(kVid, kPid));
    EXPECT_FALSE(m_link.IsOpen());
    const auto shown = m_messages.Shown();
    ASSERT_EQ(shown.size(), 1u);
    const std::string& text = shown[0].text;
    EXPECT_NE(text, kNotFound);
    // The remedy is the system's (the udev rule on Linux).
    for (const std::string& part : {std::string("VID= 0x4D8"), std::string("PID= 0x3C"), std::string("/dev/hidraw7"),
                                    links::PermissionDeniedHint()})
        EXPECT_NE(text.find(part), std::string::npos) << part << " missing in: " << text;
    EXPECT_EQ(shown[0].caption, "");
    EXPECT_EQ(shown[0].icon, platform::MessageIcon::Error);
}

// Neither refusal ends the search. The link goes on to the next match, and the earlier permission
// error is not shown once hidraw3 has opened.
TEST_F(HidLinkTest, ForbiddenDeviceIsSkippedWhenAnotherOpens)
{
    m_backend.AddDevice("/dev/hidraw1", kVid, kPid).SetOpenStatus(links::HidOpenStatus::PermissionDenied);
    m_backend.AddDevice("/dev/hidraw2", kVid, kPid).SetOpenStatus(links::HidOpenStatus::Failed);
    CSimHidDevice& third = m_backend.AddDevice("/dev/hidraw3", kVid, kPid);
    ASSERT_TRUE(m_link.Open(kVid, kPid));
    EXPECT_EQ(third.OpenHandles(), 1);
    EXPECT_TRUE(m_messages.Shown().empty());
}

// Failed is treated differently from PermissionDenied: the device is listed with the right ids,
// yet the user gets the plain not-found text.
TEST_F(HidLinkTest, DeviceThatFailsToOpenCountsAsNotFound)
{
    m_backend.AddDevice("/dev/hidraw1", kVid, kPid).SetOpenStatus(links::HidOpenStatus::Failed);
    EXPECT_FALSE(m_link.Open(kVid, kPid));
    EXPECT_EQ(m_messages.Texts(), std::vector<std::string>{kNotFound});
}

// The comparison ignores letter case but takes the whole name: another last digit or a trailing
// space is a different device. The path is kept after Close.
TEST_F(HidLinkTest, OpenedDeviceIsRecognisedInAnyLetterCaseAlsoAfterClose)
{
    EXPECT_FALSE(m_link.IsOpenedDevice("")) << "nothing opened yet";
    m_backend.AddDevice("/dev/hidraw-Tqx5", kVid, kPid);
    ASSERT_TRUE(m_link.Open(kVid, kPid));
    EXPECT_TRUE(m_link.IsOpenedDevice("/dev/hidraw-Tqx5"));
    EXPECT_TRUE(m_link.IsOpenedDevice("/DEV/HIDRAW-TQX5"));
    EXPECT_TRUE(m_link.IsOpenedDevice("/dev/hidraw-tqx5"));
    EXPECT_FALSE(m_link.IsOpenedDevice("/dev/hidraw-tqx6"));
    EXPECT_FALSE(m_link.IsOpenedDevice("/dev/hidraw-tqx5 "));
    m_link.Close();
    EXPECT_TRUE(m_link.IsOpenedDevice("/dev/HIDRAW-tqx5"));
}

// Close is called in three states: never opened, open, and already closed. After the open one both
// things Open acquired are gone, the device handle and the monitor.
TEST_F(HidLinkTest, CloseReleasesTheDeviceAndIsHarmlessTwice)
{
    CSimHidDevice& device = m_backend.AddDevice("/dev/hidraw0", kVid, kPid);
    m_link.Close();  // never opened
    ASSERT_TRUE(m_link.Open(kVid, kPid));
    m_link.Close();
    EXPECT_FALSE(m_link.IsOpen());
    EXPECT_EQ(device.OpenHandles(), 0);
    EXPECT_FALSE(m_backend.MonitorAlive());
    m_link.Close();
    EXPECT_FALSE(m_link.IsOpen());
    std::uint8_t area[64];
    EXPECT_EQ(m_link.Read(area, 64), 0);
}

// A leaked handle would make the count 2 after the second Open. The third Open finds no device,
// yet the earlier handle is released all the same: a failed Open leaves the link closed, not on
// the old device.
TEST_F(HidLinkTest, OpenWhileOpenReleasesTheEarlierHandle)
{
    CSimHidDevice& device = m_backend.AddDevice("/dev/hidraw0", kVid, kPid);
    ASSERT_TRUE(m_link.Open(kVid, kPid));
    ASSERT_TRUE(m_link.Open(kVid, kPid));
    EXPECT_EQ(device.OpenHandles(), 1);
    EXPECT_FALSE(m_link.Open(0x1234, 0x5678));
    EXPECT_EQ(device.OpenHandles(), 0);
}

TEST(HidEngineTest, EngineAsksTheUsbLinkOnlyForLinkUsb)
{
    CSimHidBackend backend;
    backend.AddDevice("/dev/hidraw4", kVid, kPid);
    CFlashEngine engine;
    engine.m_usb.SetBackend(&backend);
    engine.OpenLink(LINK_USB, 0, 0, kVid, kPid, 0, 0);
    ASSERT_TRUE(engine.IsLinkOpen(LINK_USB));
    EXPECT_TRUE(engine.IsOpenedDevice(LINK_USB, "/dev/HIDRAW4"));
    // The USB node is still open at this point, so a false for its own name shows that the kind is
    // checked as well as the path.
    for (const LinkKind kind : {LINK_SERIAL, LINK_UDP}) {
        for (const char* name : {"/dev/hidraw4", "", "/dev/ttyS0"})
            EXPECT_FALSE(engine.IsOpenedDevice(kind, name)) << kind << " " << name;
    }
    engine.CloseLink();
    EXPECT_FALSE(engine.IsLinkOpen(LINK_USB));
}

// Waits until the handle is signalled, at most `ms`.
bool Readable(platform::WaitHandle handle, int ms)
{
    return platform::WaitForHandle(handle, ms);
}

// The events are injected after Open, because the monitor starts there. They come out in the order
// they went in, one per call, and only the removal names the opened path.
TEST_F(HidLinkTest, RemovalOfTheOpenedNodeReachesTheWindowAsRemoveComplete)
{
    m_backend.AddDevice("/dev/hidraw3", kVid, kPid);
    EXPECT_EQ(m_link.DeviceChangeHandle(), platform::kNoWaitHandle);
    ASSERT_TRUE(m_link.Open(kVid, kPid));
    const platform::WaitHandle fd = m_link.DeviceChangeHandle();
    ASSERT_NE(fd, platform::kNoWaitHandle);
    EXPECT_FALSE(Readable(fd, 0));

    std::uint32_t event = 0;
    std::string path;
    EXPECT_FALSE(m_link.TakeDeviceChange(event, path)) << "nothing waits";

    m_backend.InjectPlug("change", "/dev/hidraw3");
    m_backend.InjectPlug("add", "/dev/hidraw5");
    m_backend.InjectPlug("remove", "/dev/hidraw3");
    ASSERT_TRUE(Readable(fd, 1000));

    ASSERT_TRUE(m_link.TakeDeviceChange(event, path));  // "change" is passed over
    EXPECT_EQ(event, platform::kDeviceArrival);
    EXPECT_EQ(path, "/dev/hidraw5");
    EXPECT_FALSE(m_link.IsOpenedDevice(path));

    ASSERT_TRUE(m_link.TakeDeviceChange(event, path));
    EXPECT_EQ(event, platform::kDeviceRemoveComplete);
    EXPECT_EQ(path, "/dev/hidraw3");
    EXPECT_TRUE(m_link.IsOpenedDevice(path));

    EXPECT_FALSE(m_link.TakeDeviceChange(event, path));
    // Both translated events are taken and the skipped one is gone too: if it had left something
    // in the channel, the handle would still be readable.
    EXPECT_FALSE(Readable(fd, 0));

    m_link.Close();
    EXPECT_EQ(m_link.DeviceChangeHandle(), platform::kNoWaitHandle);
    EXPECT_FALSE(m_link.TakeDeviceChange(event, path));
}

// The expected numbers are written out, not taken from the platform constants, so a change to
// those constants would fail here: "remove" must give 0x8004 and "add" 0x8000.
TEST(HidPlugEventTest, OnlyArrivalAndRemovalWithANodeAreTranslated)
{
    struct Case {
        const char* action;
        const char* node;
        bool translated;
        std::uint32_t event;
    };
    for (const Case c : {Case{"remove", "/dev/hidraw0", true, 0x8004}, Case{"add", "/dev/hidraw0", true, 0x8000},
                         Case{"change", "/dev/hidraw0", false, 0}, Case{"bind", "/dev/hidraw0", false, 0},
                         Case{"remove", "", false, 0}, Case{"", "/dev/hidraw0", false, 0}}) {
        SCOPED_TRACE(std::string(c.action) + " " + c.node);
        std::uint32_t event = 0;
        EXPECT_EQ(links::TranslatePlugEvent({c.action, c.node}, event), c.translated);
        if (c.translated) {
            EXPECT_EQ(event, c.event);
        }
    }
}

}  // namespace
