// The real hidapi/hidraw backend on this machine, which has no TQX-5
// attached: enumeration works, the not-found message comes up, and the udev
// monitor can be made and taken from without blocking.
#include "links/hid_backend.h"
#include "links/hid_link.h"
#include "links/hid_udev_monitor.h"
#include "tests/links/message_recorder.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

// With the device attached, Open would succeed and none of the expectations below would hold, so
// enumeration decides first whether the test can run at all.
TEST(HidSystemBackendTest, OpenWithoutTheDeviceShowsNotFound)
{
    CHidLink link;  // the system backend
    if (!link.FindDevices(0x4D8, 0x3C).empty())
        GTEST_SKIP() << "a real TQX-5 is attached";
    // The recorder has to exist before Open is called, as it only catches messages shown during
    // its own lifetime.
    vexlo_test::MessageRecorder messages;
    EXPECT_FALSE(link.Open(0x4D8, 0x3C));
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(link.DeviceChangeHandle(), platform::kNoWaitHandle);
    // The ids are printed in hex without padding, so 0x3C stays two digits.
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{"USB Device with VID= 0x4D8 and PID= 0x3C is not found"});
    std::uint8_t area[64];
    EXPECT_EQ(link.Read(area, 64), 0);
    EXPECT_FALSE(link.Write(area, 64));
}

TEST(HidSystemBackendTest, EnumerationGivesHidrawNodesAnd16BitIds)
{
    for (const links::HidDeviceInfo& device : links::SystemHidBackend().Enumerate()) {
        // rfind with start position 0 can only match at index 0, which makes this a prefix test.
        EXPECT_EQ(device.path.rfind("/dev/hidraw", 0), 0u) << device.path;
        // An id sign-extended from 16 bits would be negative here: 0xFFFF would arrive as -1.
        EXPECT_GE(device.vendorId, 0);
        EXPECT_LE(device.vendorId, 0xFFFF);
        EXPECT_GE(device.productId, 0);
        EXPECT_LE(device.productId, 0xFFFF);
    }
}

TEST(HidSystemBackendTest, OpeningAMissingNodeFailsWithoutPermissionComplaint)
{
    const links::HidOpenResult result = links::SystemHidBackend().OpenPath("/dev/hidraw-no-such-node");
    EXPECT_EQ(result.status, links::HidOpenStatus::Failed);
    EXPECT_EQ(result.device, nullptr);
}

TEST(HidSystemBackendTest, PermissionHintSaysHowToInstallTheUdevRule)
{
    const std::string hint = links::PermissionDeniedHint();
    // Each fragment is looked up by itself, so the wording between them may change without
    // breaking the test.
    for (const char* part : {"udev/70-vexlo.rules", "/etc/udev/rules.d", "/lib/udev/rules.d",
                             "udevadm control --reload", "replug"})
        EXPECT_NE(hint.find(part), std::string::npos) << part << " missing in: " << hint;
}

TEST(HidSystemBackendTest, UdevMonitorTakesNothingWithoutBlocking)
{
    std::unique_ptr<links::IHidMonitor> monitor = links::MakeUdevHidrawMonitor();
    if (!monitor)
        GTEST_SKIP() << "udev's netlink socket is not available here";
    EXPECT_NE(monitor->Handle(), platform::kNoWaitHandle);
    links::HidPlugEvent event;
    // The clock bounds slow calls to Take; a call that blocked forever would hang the loop instead
    // of reaching the check.
    const auto start = std::chrono::steady_clock::now();
    // Nothing is plugged in or out while the test runs.
    while (monitor->Take(event)) {
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
