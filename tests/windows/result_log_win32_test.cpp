// The result log on Windows: lines appended under LockFileEx by stations
// that share the file, the log of a whole result, the host's name.
#include "cli/result_log.h"
#include "cli/result_log_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::filesystem::path ScratchFolder()
{
    wchar_t folder[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, folder);
    // The accented folder name puts a path beyond ASCII into each test that uses this folder, even
    // where the file's own name is plain.
    auto path = std::filesystem::path(std::wstring(folder, n)) / L"vexlo-result-log-\u00e9t\u00e9";
    std::filesystem::create_directories(path);
    return path;
}

std::string Utf8(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Binary mode keeps a stray CR visible in the line, while getline removes the LF. A last line
// without LF still counts, and a file that cannot be opened gives an empty list.
std::vector<std::string> Lines(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Long lines, so that two appends that were not ordered would overlap.
std::string StationLine(int station, int n)
{
    std::ostringstream text;
    text << "station " << station << " line " << n << ' ' << std::string(3000, static_cast<char>('a' + station));
    return text.str();
}

TEST(ResultLogWin32Test, StationsAppendingAtOnceNeverLoseOrInterleaveLines)
{
    const auto file = ScratchFolder() / L"stations-\u6e2c\u8a66.jsonl";
    // A run that failed may have left its file behind, and old lines would upset the count.
    std::filesystem::remove(file);
    constexpr int kStations = 6;
    constexpr int kLines = 40;
    std::vector<std::thread> stations;
    // One slot for each station: a thread writes only its own, and the vector keeps its size while
    // they run, so no lock is needed.
    std::vector<std::string> errors(kStations);
    for (int s = 0; s < kStations; ++s) {
        // s is captured by value because the loop changes it while the threads run.
        stations.emplace_back([&, s] {
            for (int n = 0; n < kLines; ++n) {
                std::string error;
                if (!AppendLineLocked(Utf8(file), StationLine(s, n) + "\n", error))
                    errors[s] = error;
            }
        });
    }
    for (auto& t : stations)
        t.join();
    for (const auto& e : errors)
        EXPECT_EQ(e, "");
    std::set<std::string> expected;
    for (int s = 0; s < kStations; ++s)
        for (int n = 0; n < kLines; ++n)
            expected.insert(StationLine(s, n));
    const auto lines = Lines(file);
    // The set finds lost and mixed lines but folds repeated ones; the count below finds those.
    // Both sides must come to 6 * 40 = 240.
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), expected);
    EXPECT_EQ(lines.size(), expected.size());
    std::filesystem::remove(file);
}

TEST(ResultLogWin32Test, AnAppendWaitsForTheStationThatHoldsTheLock)
{
    const auto file = ScratchFolder() / L"held.jsonl";
    std::filesystem::remove(file);
    // Another station: it holds the lock while it writes its line in two parts.
    const HANDLE other = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    // Its zeroed offset starts the locked range at byte 0, and the unlock must name the same
    // range.
    OVERLAPPED whole{};
    ASSERT_TRUE(::LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole));
    DWORD done = 0;
    const std::string first = "{\"other\":";
    const std::string rest = "1}\n";
    ::WriteFile(other, first.data(), static_cast<DWORD>(first.size()), &done, nullptr);
    // Atomic because this thread reads it while the station runs. error and appended are plain and
    // are read only after the join.
    std::atomic<bool> finished{false};
    std::string error;
    bool appended = false;
    std::thread station([&] {
        appended = AppendLineLocked(Utf8(file), "{\"this\":2}\n", error);
        finished = true;
    });
    ::Sleep(300);
    // An EXPECT, so that a failure still goes on to release the lock and join the thread.
    EXPECT_FALSE(finished) << "it must wait for the lock, not write into the other line";
    ::WriteFile(other, rest.data(), static_cast<DWORD>(rest.size()), &done, nullptr);
    ::UnlockFileEx(other, 0, MAXDWORD, MAXDWORD, &whole);
    ::CloseHandle(other);
    station.join();
    EXPECT_TRUE(appended) << error;
    // The append has to find the end of the file after it gets the lock. The first part ends at
    // byte 9 and the whole line at byte 12; an end taken too early would put the new line over
    // "1}\n".
    EXPECT_EQ(Lines(file), (std::vector<std::string>{"{\"other\":1}", "{\"this\":2}"}));
    std::filesystem::remove(file);
}

TEST(ResultLogWin32Test, NewLinesGoAfterWhatTheFileHolds)
{
    const auto file = ScratchFolder() / L"existing.jsonl";
    {
        // The block closes the stream, so both lines are in the file before the append opens it.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << "{\"earlier\":1}\n{\"earlier\":2}\n";
    }
    std::string error;
    ASSERT_TRUE(AppendLineLocked(Utf8(file), "{\"new\":3}\n", error)) << error;
    EXPECT_EQ(Lines(file), (std::vector<std::string>{"{\"earlier\":1}", "{\"earlier\":2}", "{\"new\":3}"}));
    std::filesystem::remove(file);
}

TEST(ResultLogWin32Test, AFolderIsRefusedWithItsName)
{
    const std::string folder = Utf8(ScratchFolder());
    std::string error;
    EXPECT_FALSE(AppendLineLocked(folder, "{}\n", error));
    // rfind from position 0 asks whether the message starts with this text. The reason after the
    // colon is left open.
    EXPECT_EQ(error.rfind("cannot open the result log " + folder + ": ", 0), 0u) << error;
}

TEST(ResultLogWin32Test, ResultRecordNamesThisHostAndTheImageInUtf8)
{
    const auto file = ScratchFolder() / L"record.jsonl";
    std::filesystem::remove(file);
    auto taken = std::make_shared<RunImage>();
    ImageSummary& image = taken->summary;
    // The literal is split because a hex escape takes every hex digit that follows, and the "f" of
    // "fling" would become part of \xbc.
    image.name = "Pr\xc3\xbc" "fling.hex";
    image.path = "C:\\fw\\Pr\xc3\xbc" "fling.hex";
    image.sha256 = std::string(64, 'a');
    JobPlan plan;
    plan.operation = Operation::Flash;
    // No outcome is set here, so "verified" below rests on the defaults of DeviceResult together
    // with the Flash operation.
    DeviceResult result;
    result.image = taken;
    result.target.label = "serial:COM7";
    result.target.link.kind = LINK_SERIAL;
    result.target.link.serialDevice = "COM7";
    std::string error;
    ASSERT_TRUE(AppendResultLog(Utf8(file), result, plan, error)) << error;
    const auto lines = Lines(file);
    // An ASSERT, since lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u);
    const auto record = nlohmann::json::parse(lines[0]);
    // Checked by itself, because two empty names would also be equal.
    EXPECT_FALSE(ThisHostName().empty());
    EXPECT_EQ(record["host"], ThisHostName());
    EXPECT_EQ(record["image"], image.name);
    EXPECT_EQ(record["image_path"], image.path);
    EXPECT_EQ(record["device_path"], "COM7");
    EXPECT_EQ(record["result"], "verified");
    std::filesystem::remove(file);
}

}  // namespace
