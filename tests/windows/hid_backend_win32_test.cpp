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

#include <filesystem>
#include <string>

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

TEST(HidBackendWin32Test, EnumerationListsInterfacePathsAnd16BitIds)
{
    for (const links::HidDeviceInfo& device : links::SystemHidBackend().Enumerate()) {
        EXPECT_FALSE(device.path.empty());
        EXPECT_GE(device.vendorId, 0);
        EXPECT_LE(device.vendorId, 0xFFFF);
        EXPECT_GE(device.productId, 0);
        EXPECT_LE(device.productId, 0xFFFF);
    }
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

TEST(HidBackendWin32Test, MonitorCanBeMadeAndTakesNothingWithoutBlocking)
{
    auto monitor = links::SystemHidBackend().WatchHidraw();
    ASSERT_NE(monitor, nullptr);
    EXPECT_NE(monitor->Handle(), platform::kNoWaitHandle);
    links::HidPlugEvent event;
    EXPECT_FALSE(monitor->Take(event));
}

}  // namespace
