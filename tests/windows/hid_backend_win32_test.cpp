// The real Windows HID backend under Wine, where no HID device exists: the
// enumeration runs, the not-found message comes up exactly, opening tells a
// missing path, a path held by another from a path refused to this user,
// and the device-change monitor can be made.
#include "links/hid_backend.h"
#include "links/hid_link.h"
#include "platform/utf8_path.h"
#include "tests/links/message_recorder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

namespace {

using links::HidOpenStatus;

TEST(HidBackendWin32Test, OpenWithoutTheDeviceShowsNotFound)
{
    CHidLink link;  // the system backend
    if (!link.FindDevices(0x4D8, 0x3C).empty())
        GTEST_SKIP() << "a real TQX-5 is attached";
    vexlo_test::MessageRecorder messages;
    EXPECT_FALSE(link.Open(0x4D8, 0x3C));
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{"USB Device with VID= 0x4D8 and PID= 0x3C is not found"});
    std::uint8_t area[64] = {};
    EXPECT_EQ(link.Read(area, 64), 0);
    EXPECT_FALSE(link.Write(area, 64));
}

// The ids an interface path names ("...#vid_04d8&pid_003c#..."), for the
// paths that name them; -1 otherwise.
std::pair<int, int> IdsInPath(const std::string& path)
{
    std::string lower = path;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto vid = lower.find("vid_");
    const auto pid = lower.find("pid_");
    if (vid == std::string::npos || pid == std::string::npos)
        return {-1, -1};
    return {std::stoi(lower.substr(vid + 4, 4), nullptr, 16), std::stoi(lower.substr(pid + 4, 4), nullptr, 16)};
}

TEST(HidBackendWin32Test, EnumerationGivesInterfacePathsWithTheIdsTheyName)
{
    // Wine has HID interfaces of its own (a mouse and a keyboard); Windows
    // has the machine's.
    for (const links::HidDeviceInfo& device : links::SystemHidBackend().Enumerate()) {
        SCOPED_TRACE(device.path);
        EXPECT_EQ(device.path.rfind("\\\\?\\", 0), 0u);
        const auto [vid, pid] = IdsInPath(device.path);
        if (vid >= 0) {
            EXPECT_EQ(device.vendorId, vid);
            EXPECT_EQ(device.productId, pid);
        }
    }
}

TEST(HidBackendWin32Test, ListingAsksNoDeviceForItsStringsUntilTheyAreWanted)
{
    // Each string is a request over USB to the device: the listing has the
    // ids only, and the strings come when asked for one interface.
    links::IHidBackend& backend = links::SystemHidBackend();
    bool anyString = false;
    for (links::HidDeviceInfo device : backend.Enumerate()) {
        SCOPED_TRACE(device.path);
        EXPECT_EQ(device.product + device.serial + device.manufacturer, "");
        backend.ReadStrings(device);
        for (const std::string* text : {&device.product, &device.serial, &device.manufacturer}) {
            EXPECT_EQ(text->find('\0'), std::string::npos);
            anyString = anyString || !text->empty();
        }
    }
    if (!anyString)
        GTEST_SKIP() << "no HID interface here gives a string";
}

TEST(HidBackendWin32Test, AnInterfaceOfTheHidDriverReadsWithItsTimeOutAndClosesPromptly)
{
    // The first interface that opens (under Wine its own mouse; on Windows
    // the system holds mice and keyboards, and the test is skipped).
    std::unique_ptr<links::IHidDevice> device;
    for (const links::HidDeviceInfo& info : links::SystemHidBackend().Enumerate()) {
        links::HidOpenResult opened = links::SystemHidBackend().OpenPath(info.path);
        if (opened.status == HidOpenStatus::Opened) {
            device = std::move(opened.device);
            break;
        }
    }
    if (!device)
        GTEST_SKIP() << "no HID interface can be opened here";
    using Clock = std::chrono::steady_clock;
    std::uint8_t area[64];
    auto start = Clock::now();
    const int n = device->ReadReport(area, sizeof area, 100);
    const auto waited = Clock::now() - start;
    EXPECT_GE(n, 0);
    if (n == 0) {
        EXPECT_GE(waited, std::chrono::milliseconds(90));
    }
    EXPECT_LT(waited, std::chrono::milliseconds(500));
    start = Clock::now();
    device.reset();  // a read may be pending
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
}

// Files stand in for interface paths: opening takes any path, and a file
// can be held exclusively, and a folder refused, as a device can.
class HidBackendWin32OpenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t folder[MAX_PATH + 1];
        const DWORD n = ::GetTempPathW(MAX_PATH + 1, folder);
        m_folder = std::filesystem::path(std::wstring(folder, n)) / L"vexlo-hid-backend-test";
        std::filesystem::create_directories(m_folder);
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    std::string MakeFile(const std::wstring& name)
    {
        const auto path = m_folder / name;
        HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
        EXPECT_NE(file, INVALID_HANDLE_VALUE);
        ::CloseHandle(file);
        return platform::WideToUtf8(path.wstring());
    }

    std::filesystem::path m_folder;
};

TEST_F(HidBackendWin32OpenTest, OpenTellsMissingHeldAndRefusedPathsApart)
{
    links::IHidBackend& backend = links::SystemHidBackend();
    const std::string held = MakeFile(L"held");
    HANDLE holder = ::CreateFileW(platform::Utf8ToWide(held).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    struct Case {
        std::string path;
        HidOpenStatus status;
    };
    const Case cases[] = {
        {"\\\\?\\hid#vid_04d8&pid_003c#no-such-interface", HidOpenStatus::Failed},
        {held, HidOpenStatus::InUse},
        // A folder can't be opened for reading and writing: access denied
        // (a read-only file would do on Windows, but not for root under Wine).
        {platform::WideToUtf8(m_folder.wstring()), HidOpenStatus::PermissionDenied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const links::HidOpenResult result = backend.OpenPath(c.path);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.device, nullptr);
    }
    ::CloseHandle(holder);
}

TEST_F(HidBackendWin32OpenTest, SecondOpenOfAnOpenedPathIsRefusedAsInUseUntilTheFirstCloses)
{
    links::IHidBackend& backend = links::SystemHidBackend();
    const std::string path = MakeFile(L"\u00fcnique");
    links::HidOpenResult first = backend.OpenPath(path);
    ASSERT_EQ(first.status, HidOpenStatus::Opened);
    ASSERT_NE(first.device, nullptr);
    EXPECT_EQ(backend.OpenPath(path).status, HidOpenStatus::InUse);
    first.device.reset();
    EXPECT_EQ(backend.OpenPath(path).status, HidOpenStatus::Opened);
}

TEST_F(HidBackendWin32OpenTest, PathHeldForAMomentIsWaitedForAndOneHeldLongerIsInUse)
{
    // Some tools open every HID device while they list them and let go at
    // once: such a hold is waited out; a longer one is another program's.
    links::IHidBackend& backend = links::SystemHidBackend();
    const std::string path = MakeFile(L"held-briefly");
    const auto hold = [&path] {
        return ::CreateFileW(platform::Utf8ToWide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    };
    using Clock = std::chrono::steady_clock;
    HANDLE holder = hold();
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    std::thread release([holder] {
        ::Sleep(150);
        ::CloseHandle(holder);
    });
    auto start = Clock::now();
    links::HidOpenResult opened = backend.OpenPath(path);
    release.join();
    EXPECT_EQ(opened.status, HidOpenStatus::Opened);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(100));
    opened.device.reset();

    holder = hold();
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    start = Clock::now();
    EXPECT_EQ(backend.OpenPath(path).status, HidOpenStatus::InUse);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(450));
    EXPECT_LT(waited, std::chrono::milliseconds(2000));
    ::CloseHandle(holder);
}

TEST(HidBackendWin32Test, InUseSaysAnotherProgramWhichMayBeALoader)
{
    // A sharing violation names no holder.
    EXPECT_EQ(links::InUseReason(), "open in another program, which may be another loader: it is not opened twice");
}

TEST(HidBackendWin32Test, MonitorCanBeMadeAndTakesNothingWithoutBlocking)
{
    auto monitor = links::SystemHidBackend().WatchHidraw();
    ASSERT_NE(monitor, nullptr);
    EXPECT_NE(monitor->Handle(), platform::kNoWaitHandle);
    links::HidPlugEvent event;
    EXPECT_FALSE(monitor->Take(event));
}

}  // namespace
