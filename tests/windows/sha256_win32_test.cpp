// SHA-256 from CNG, against published answers and against the digests
// Python's hashlib computed on the build machine for the same files.
#include "cli/sha256.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// FIPS 180-2's examples, and one message fed in uneven pieces.
TEST(Sha256Win32Test, KnownAnswers)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto& [message, digest] : cases) {
        CSha256 whole;
        ASSERT_TRUE(whole.Update(message.data(), message.size()));
        EXPECT_EQ(whole.HexDigest(), digest) << '"' << message << '"';
        CSha256 pieces;
        for (std::size_t at = 0, step = 1; at < message.size(); at += step, step += 2)
            ASSERT_TRUE(pieces.Update(message.data() + at, std::min(step, message.size() - at)));
        EXPECT_EQ(pieces.HexDigest(), digest) << '"' << message << "\" in pieces";
    }
}

TEST(Sha256Win32Test, FilesHaveTheDigestsTheBuildMachineComputed)
{
    const std::string folder = VEXLO_SHA256_FIXTURES;
    std::ifstream list(folder + "/digests.txt", std::ios::binary);
    ASSERT_TRUE(list) << folder;
    std::string line;
    int files = 0;
    while (std::getline(list, line)) {
        const auto tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        const std::string name = line.substr(0, tab);  // UTF-8, some of it beyond ASCII
        EXPECT_EQ(FileSha256(folder + "/" + name), line.substr(tab + 1)) << name;
        ++files;
    }
    EXPECT_GE(files, 4) << "the fixtures are missing";
}

TEST(Sha256Win32Test, UnreadableFileHasNoDigest)
{
    EXPECT_EQ(FileSha256(std::string(VEXLO_SHA256_FIXTURES) + "/no-such-file.bin"), "");
}

}  // namespace
