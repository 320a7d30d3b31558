// A whole file or none: what Save Log writes through. The bytes arrive as
// given (CR LF, NUL), an earlier file of that name is replaced only by a
// complete one, a failure says why and leaves nothing behind, and names are
// UTF-8 on every system.
#include "platform/file_replace.h"
#include "platform/path_text.h"
#include "tests/core/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

using vexlo_test::TempDir;

namespace {

std::string Read(const std::string& path)
{
    std::ifstream in(platform::PathFromUtf8(path), std::ios::binary);
    if (!in)
        return "<unreadable>";
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in a folder, as UTF-8.
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(platform::PathFromUtf8(folder)))
        names.push_back(platform::PathToUtf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WholeFile, WritesTheBytesAsGiven)
{
    TempDir dir;
    const std::string bytes("Device connected\r\n\nCommand issued\r\n\0\xFF end", 41);
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"log.txt", bytes},
        {"empty.txt", ""},
        {"Pr\xC3\xBC" "fprotokoll \xE6\x97\xA5\xE5\xBF\x97.txt", bytes},  // any character in the name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        ASSERT_TRUE(platform::WriteWholeFile(dir.File(c.name), c.content, error)) << error;
        EXPECT_EQ(Read(dir.File(c.name)), c.content);
    }
    // Nothing else is left in the folder.
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"Pr\xC3\xBC" "fprotokoll \xE6\x97\xA5\xE5\xBF\x97.txt",
                                                           "empty.txt", "log.txt"}));
}

TEST(WholeFile, ReplacesAnEarlierFileWhole)
{
    TempDir dir;
    const std::string path = dir.Write("log.txt", std::string(10000, 'x'));
    std::string error;
    ASSERT_TRUE(platform::WriteWholeFile(path, "short\r\n", error)) << error;
    EXPECT_EQ(Read(path), "short\r\n");
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"log.txt"});
}

TEST(WholeFile, FailureSaysWhyAndLeavesNothing)
{
    TempDir dir;
    const std::string folder = dir.File("folder");
    std::filesystem::create_directory(platform::PathFromUtf8(folder));
    dir.Write("folder/inside.txt", "kept");
    // A folder that is not there, and a name that is a folder.
    for (const std::string& target : {dir.File("no/such/folder/log.txt"), folder}) {
        SCOPED_TRACE(target);
        std::string error;
        EXPECT_FALSE(platform::WriteWholeFile(target, "log\r\n", error));
        EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(Read(dir.File("folder/inside.txt")), "kept");
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"folder"});
    EXPECT_EQ(Names(folder), std::vector<std::string>{"inside.txt"});
}

}  // namespace
