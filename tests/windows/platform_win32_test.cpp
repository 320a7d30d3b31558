// The Windows platform layer under Wine: file opening with UTF-8 paths, the
// private scratch file, handle waits and signals.
#include "platform/file_open.h"
#include "platform/utf8_path.h"
#include "platform/wait_handle.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

namespace {

std::filesystem::path ScratchFolder()
{
    // GetTempPathW returns the length without the terminator, so the path is built from exactly n
    // characters.
    wchar_t folder[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, folder);
    auto path = std::filesystem::path(std::wstring(folder, n)) / L"vexlo-platform-test";
    std::filesystem::create_directories(path);
    return path;
}

std::string Utf8(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    // A char8_t string does not convert to std::string, so the UTF-8 bytes are copied one by one.
    return std::string(text.begin(), text.end());
}

TEST(PlatformWin32Test, RegularFileWithNonAsciiNameOpensByItsUtf8Path)
{
    const auto file = ScratchFolder() / L"Pr\u00fcfling-\u6e2c\u8a66.hex";
    {
        std::FILE* out = ::_wfopen(file.c_str(), L"wb");
        ASSERT_NE(out, nullptr);
        std::fputs(":00000001FF\r\n", out);
        std::fclose(out);
    }
    std::string error;
    std::FILE* in = platform::OpenRegularFile(Utf8(file), error);
    ASSERT_NE(in, nullptr) << error;
    // The record is 13 characters with CR and LF, so fgets takes it whole and stops after the LF.
    char line[32] = {};
    ASSERT_NE(std::fgets(line, sizeof line, in), nullptr);
    EXPECT_STREQ(line, ":00000001FF\r\n") << "binary mode: the CR stays";
    // Closed before the removal, since an open file can keep Windows from deleting it.
    std::fclose(in);
    std::filesystem::remove(file);
}

TEST(PlatformWin32Test, FolderAndDeviceAreRefusedWithAReason)
{
    std::string error;
    EXPECT_EQ(platform::OpenRegularFile(Utf8(ScratchFolder()), error), nullptr);
    EXPECT_EQ(error, "it is a folder, not a file");
    error.clear();
    EXPECT_EQ(platform::OpenRegularFile("NUL", error), nullptr);
    EXPECT_EQ(error, "it is not a regular file");
    // Cleared before each attempt: the last check asks only for some text, and the device's
    // message left in place would satisfy it.
    error.clear();
    EXPECT_EQ(platform::OpenRegularFile(Utf8(ScratchFolder() / L"missing.hex"), error), nullptr);
    EXPECT_FALSE(error.empty());
}

TEST(PlatformWin32Test, ScratchFileReadsBackWhatWasWritten)
{
    std::string error;
    std::FILE* scratch = platform::OpenPrivateScratchFile(error);
    ASSERT_NE(scratch, nullptr) << error;
    ASSERT_GE(std::fputs("records", scratch), 0);
    // C requires a repositioning between writing and reading on the same stream; it also takes the
    // reading back to the start.
    std::rewind(scratch);
    char back[16] = {};
    ASSERT_NE(std::fgets(back, sizeof back, scratch), nullptr);
    EXPECT_STREQ(back, "records");
    std::fclose(scratch);
}

TEST(PlatformWin32Test, SignalIsLevelTriggered)
{
    platform::CWaitSignal signal;
    EXPECT_FALSE(platform::WaitForHandle(signal.Handle(), 0));
    signal.Set();
    EXPECT_TRUE(platform::WaitForHandle(signal.Handle(), 0));
    // An event that resets itself would be used up by the first wait, and this second one would
    // fail.
    EXPECT_TRUE(platform::WaitForHandle(signal.Handle(), 0)) << "stays set until Reset";
    signal.Reset();
    EXPECT_FALSE(platform::WaitForHandle(signal.Handle(), 0));

    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        signal.Set();
    });
    // 5000 ms is only the upper limit; the wait should end after about 50. A Set that comes before
    // the wait starts is not lost, because the signal stays set.
    EXPECT_TRUE(platform::WaitForHandle(signal.Handle(), 5000));
    // The thread uses signal by reference and must end before it is destroyed. The check above is
    // an EXPECT so that a failure still reaches this join.
    setter.join();
    EXPECT_FALSE(platform::WaitForHandle(platform::kNoWaitHandle, 10));
}

TEST(PlatformWin32Test, SystemErrorTextNamesTheError)
{
    // The first letter is left out so that "File" and "file" both match.
    EXPECT_NE(platform::SystemErrorText(ERROR_FILE_NOT_FOUND).find("ile not found"), std::string::npos);
    EXPECT_NE(platform::SystemErrorText(ERROR_FILE_NOT_FOUND).back(), '\n');
}

}  // namespace
