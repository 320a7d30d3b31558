// Line input as the image reader sees it: a CR LF line end arrives as one
// LF, the LF stays part of the line, and lines have no length limit.
#include "platform/text_file.h"
#include "tests/core/temp_dir.h"

#include <gtest/gtest.h>

#include <vector>

using vexlo_test::TempDir;

namespace {

// Reads the file to its end and returns its lines, line ends included; a file that does not open
// fails the test and gives no lines.
std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::FILE* f = platform::OpenForReading(path);
    EXPECT_NE(f, nullptr) << path;
    if (!f)
        return lines;
    // Starts non-empty, so that the check after the loop shows that the failing read itself
    // cleared the line, even for an empty file.
    std::string line = "stale";
    while (platform::ReadTextLine(f, line))
        lines.push_back(line);
    EXPECT_TRUE(line.empty()) << "the end of the file leaves the line empty";
    std::fclose(f);
    return lines;
}

}  // namespace

TEST(TextFile, LineEnds)
{
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> lines;
    };
    // Only the CR directly before an LF goes: CR CR LF keeps its first CR, and a CR without an LF
    // after it stays. The NUL case gives its length, as a plain literal would end at the NUL.
    const Case cases[] = {
        {"CR LF", "a\r\nb\r\n", {"a\n", "b\n"}},
        {"LF, no final end", "a\nb", {"a\n", "b"}},
        {"empty file", "", {}},
        {"empty lines", "\n\r\n", {"\n", "\n"}},
        {"lone CR inside", "a\rb\n", {"a\rb\n"}},
        {"CR CR LF", "a\r\r\n", {"a\r\n"}},
        {"CR at the end of the file", "x\r", {"x\r"}},
        {"NUL inside", std::string("a\0b\n", 4), {std::string("a\0b\n", 4)}},
    };
    TempDir dir;
    for (const Case& c : cases)
        EXPECT_EQ(ReadLines(dir.Write("t.txt", c.content)), c.lines) << c.name;
}

TEST(TextFile, LongLinesComeWhole)
{
    TempDir dir;
    // The short second line shows that reading goes on right behind the long one, with nothing
    // lost or left over.
    const std::string longLine(100000, '7');
    const auto lines = ReadLines(dir.Write("long.txt", longLine + "\r\n:00000001FF\r\n"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], longLine + "\n");
    EXPECT_EQ(lines[1], ":00000001FF\n");
}

TEST(TextFile, MissingFileAndNoFile)
{
    TempDir dir;
    EXPECT_EQ(platform::OpenForReading(dir.File("missing.txt")), nullptr);
    // Old content must go even when there is no file to read from.
    std::string line = "x";
    EXPECT_FALSE(platform::ReadTextLine(nullptr, line));
    EXPECT_TRUE(line.empty());
}
