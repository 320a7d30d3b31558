// The Windows hot-plug monitor under Wine: made and ended repeatedly without
// hanging, and the notifications Windows would send its window (sent here
// by the test, as no HID device comes or goes) become "add" and "remove"
// events with the interface path in UTF-8; anything else is ignored.
#include "links/hid_monitor_win32.h"
#include "platform/wait_handle.h"
#include "tests/windows/device_broadcast.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using links::CWin32HidMonitor;
using links::HidPlugEvent;
using vexlo_test::CDeviceBroadcast;
using Clock = std::chrono::steady_clock;

// An interface path as Windows gives it, with letters outside ASCII in the
// instance part.
const std::wstring kPath =
    L"\\\\?\\HID#VID_04D8&PID_003C#7&2f\u00e9\u6e2c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
// The same path in UTF-8: U+00E9 becomes C3 A9 and U+6E2C becomes E6 B8 AC, so a conversion that
// loses either letter does not compare equal.
const std::string kPathUtf8 =
    "\\\\?\\HID#VID_04D8&PID_003C#7&2f\xC3\xA9\xE6\xB8\xAC&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

// EXPECT rather than ASSERT, since a fatal gtest assertion needs a function returning void. A null
// still reaches the caller, so each test asserts the result before using it.
std::unique_ptr<CWin32HidMonitor> MakeMonitor()
{
    auto monitor = links::MakeWin32HidMonitor();
    EXPECT_NE(monitor, nullptr) << "no monitor under this system";
    return monitor;
}

// SendMessageW returns only once the window procedure has handled the message. The tests can
// therefore check the handle right after it with a wait of 0.
LRESULT Send(CWin32HidMonitor& monitor, WPARAM kind, LPARAM data)
{
    return ::SendMessageW(monitor.Window(), WM_DEVICECHANGE, kind, data);
}

TEST(HidMonitorWin32Test, IsMadeAndEndedRepeatedlyWithoutHanging)
{
    const auto start = Clock::now();
    // The monitor is destroyed at the end of each round, so the limit below covers 25 starts and
    // ends, 400 ms a round on average. In 12 of them (i = 1, 3 and so on to 23) an event is left
    // untaken.
    for (int i = 0; i < 25; ++i) {
        SCOPED_TRACE(i);
        auto monitor = MakeMonitor();
        ASSERT_NE(monitor, nullptr);
        EXPECT_NE(monitor->Handle(), platform::kNoWaitHandle);
        EXPECT_FALSE(platform::WaitForHandle(monitor->Handle(), 0));
        // Every other one ends with an event still waiting.
        if (i % 2 == 1) {
            CDeviceBroadcast arrival(kPath);
            Send(*monitor, DBT_DEVICEARRIVAL, arrival.AsParam());
        }
    }
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

TEST(HidMonitorWin32Test, ArrivalAndRemovalReachTakeInOrderWithTheUtf8Path)
{
    auto monitor = MakeMonitor();
    ASSERT_NE(monitor, nullptr);
    CDeviceBroadcast device(kPath);
    EXPECT_EQ(Send(*monitor, DBT_DEVICEARRIVAL, device.AsParam()), TRUE);
    EXPECT_TRUE(platform::WaitForHandle(monitor->Handle(), 0)) << "the handle is set while events wait";
    // Sent before the first event is taken, so that two wait at once: this shows their order, and
    // that one Take does not yet reset the handle.
    EXPECT_EQ(Send(*monitor, DBT_DEVICEREMOVECOMPLETE, device.AsParam()), TRUE);

    HidPlugEvent event;
    ASSERT_TRUE(monitor->Take(event));
    EXPECT_EQ(event.action, "add");
    EXPECT_EQ(event.node, kPathUtf8);
    EXPECT_TRUE(platform::WaitForHandle(monitor->Handle(), 0)) << "one event still waits";
    ASSERT_TRUE(monitor->Take(event));
    EXPECT_EQ(event.action, "remove");
    EXPECT_EQ(event.node, kPathUtf8);
    EXPECT_FALSE(monitor->Take(event));
    EXPECT_FALSE(platform::WaitForHandle(monitor->Handle(), 0)) << "the handle is reset once all are taken";
}

TEST(HidMonitorWin32Test, NotificationFromAnotherThreadWakesAWaiter)
{
    auto monitor = MakeMonitor();
    ASSERT_NE(monitor, nullptr);
    // The pause gives the main thread time to enter its wait, so that the notification has to wake
    // it rather than be there beforehand.
    std::thread plug([&monitor] {
        ::Sleep(50);
        CDeviceBroadcast device(kPath);
        Send(*monitor, DBT_DEVICEREMOVECOMPLETE, device.AsParam());
    });
    const bool woke = platform::WaitForHandle(monitor->Handle(), 2000);
    // Joined before the checks, because a std::thread destroyed while still joinable terminates
    // the program.
    plug.join();
    EXPECT_TRUE(woke);
    HidPlugEvent event;
    EXPECT_TRUE(monitor->Take(event));
    EXPECT_EQ(event.action, "remove");
}

TEST(HidMonitorWin32Test, OtherNotificationsAreIgnored)
{
    auto monitor = MakeMonitor();
    ASSERT_NE(monitor, nullptr);
    GUID otherClass = {0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};
    GUID hidClass;
    ::HidD_GetHidGuid(&hidClass);

    CDeviceBroadcast hid(kPath);
    // The path is the valid one, so only the class GUID gives a reason to ignore this
    // notification.
    CDeviceBroadcast comPort(kPath, otherClass, kPath.size() + 1);
    CDeviceBroadcast noName(L"", hidClass, 1);
    CDeviceBroadcast cutShort(kPath, hidClass, 0);
    cutShort.Get().dbcc_size -= static_cast<DWORD>(sizeof(wchar_t));  // not even the header
    CDeviceBroadcast volume(kPath);
    // Only the device type is changed; a monitor that did not look at it would find a usable path
    // behind it and report an event.
    volume.Get().dbcc_devicetype = DBT_DEVTYP_VOLUME;
    struct Case {
        const char* what;
        WPARAM kind;
        LPARAM data;
    };
    const Case cases[] = {
        {"query remove", DBT_DEVICEQUERYREMOVE, hid.AsParam()},
        {"remove pending", DBT_DEVICEREMOVEPENDING, hid.AsParam()},
        {"nodes changed", DBT_DEVNODES_CHANGED, 0},
        {"arrival without data", DBT_DEVICEARRIVAL, 0},
        {"a volume", DBT_DEVICEARRIVAL, volume.AsParam()},
        {"another interface class", DBT_DEVICEREMOVECOMPLETE, comPort.AsParam()},
        {"an empty name", DBT_DEVICEARRIVAL, noName.AsParam()},
        {"a size short of the name", DBT_DEVICEARRIVAL, cutShort.AsParam()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Send(*monitor, c.kind, c.data);
        EXPECT_FALSE(platform::WaitForHandle(monitor->Handle(), 0));
        HidPlugEvent event;
        // Take also removes an event queued by mistake, so one failing case does not spill into
        // the next.
        EXPECT_FALSE(monitor->Take(event));
    }
    // The window still listens.
    Send(*monitor, DBT_DEVICEARRIVAL, hid.AsParam());
    HidPlugEvent event;
    EXPECT_TRUE(monitor->Take(event));
}

TEST(HidMonitorWin32Test, CloseFromElsewhereLeavesTheMonitorWorkingAndEndable)
{
    auto monitor = MakeMonitor();
    ASSERT_NE(monitor, nullptr);
    ::SendMessageW(monitor->Window(), WM_CLOSE, 0, 0);
    // DefWindowProc answers WM_CLOSE by destroying the window, so the window survives only if the
    // message is kept from it.
    EXPECT_TRUE(::IsWindow(monitor->Window()));
    CDeviceBroadcast device(kPath);
    Send(*monitor, DBT_DEVICEARRIVAL, device.AsParam());
    HidPlugEvent event;
    EXPECT_TRUE(monitor->Take(event));
    const auto start = Clock::now();
    // Ended here rather than at the end of the scope, so that the time it takes can be measured.
    monitor.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

TEST(HidMonitorWin32Test, NameIsReadNoFurtherThanTheSizeTheNotificationGives)
{
    auto monitor = MakeMonitor();
    ASSERT_NE(monitor, nullptr);
    GUID hidClass;
    ::HidD_GetHidGuid(&hidClass);
    // The size counts four characters and no terminator; more follow in memory.
    CDeviceBroadcast unterminated(L"\\\\?\\HIDXXXXXXXX", hidClass, 4);
    Send(*monitor, DBT_DEVICEARRIVAL, unterminated.AsParam());
    HidPlugEvent event;
    ASSERT_TRUE(monitor->Take(event));
    // The four counted characters are the prefix up to its last backslash; reading on to the
    // terminator would add HIDXXXXXXXX.
    EXPECT_EQ(event.node, "\\\\?\\");
}

}  // namespace
