// CRC-16 of the frames against references nobody here wrote: Python's
// binascii.crc_hqx and srec_cat's XMODEM CRC.
#include "protocol/crc16_erased.h"
#include "protocol/frame_codec.h"
#include "tests/core/test_support.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

using namespace vexlo_test;

namespace {

std::uint16_t Crc(const Bytes& data)
{
    return protocol::Crc16(data.data(), static_cast<std::uint32_t>(data.size()));
}

Bytes RandomBytes(std::mt19937& rng, std::size_t length)
{
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes data(length);
    for (auto& b : data)
        b = static_cast<std::uint8_t>(byte(rng));
    return data;
}

}  // namespace

TEST(Crc16, KnownValues)
{
    const std::string check = "123456789";
    EXPECT_EQ(Crc(Bytes(check.begin(), check.end())), 0x31C3);
    EXPECT_EQ(Crc({}), 0x0000);
    EXPECT_EQ(Crc({0x01}), 0x1021);
    EXPECT_EQ(Crc({0x01, 0x01, 0x05}), 0x54A4);
}

TEST(Crc16, AgreesWithPythonCrcHqxOnRandomData)
{
    ASSERT_FALSE(Python3Path().empty()) << "python3 was not found when the build was configured";
    std::mt19937 rng(20240611);
    std::vector<Bytes> samples;
    for (std::size_t length = 0; length <= 300; ++length)
        samples.push_back(RandomBytes(rng, length));
    for (std::size_t length : {511u, 1000u, 4096u, 65535u, 65536u, 70001u})
        samples.push_back(RandomBytes(rng, length));
    // Bytes that matter to the nibble table: all equal halves, all 0xFF.
    samples.push_back(Bytes(1000, 0xFF));
    samples.push_back(Bytes(1000, 0x00));

    TempDir dir;
    std::string lines;
    for (const Bytes& s : samples)
        lines += (s.empty() ? std::string("-") : HexDump(s)) + "\n";
    const std::string input = dir.Write("samples.txt", lines);
    const std::string script =
        "import binascii, sys\n"
        "for line in open(sys.argv[1]):\n"
        "    data = b'' if line.strip() == '-' else bytes.fromhex(line)\n"
        "    print(binascii.crc_hqx(data, 0))\n";
    const std::string scriptPath = dir.Write("crc.py", script);
    const ToolResult r = RunTool(ShellQuote(Python3Path()) + " " + ShellQuote(scriptPath) + " " + ShellQuote(input));
    ASSERT_EQ(r.exitCode, 0) << r.output;

    std::istringstream out(r.output);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        unsigned expected = 0;
        ASSERT_TRUE(out >> expected) << "python printed too few values";
        EXPECT_EQ(Crc(samples[i]), expected) << "sample of " << samples[i].size() << " bytes";
        // The tests' own frame checker rests on this reference as well.
        EXPECT_EQ(ReferenceCrc16(samples[i]), expected) << "sample of " << samples[i].size() << " bytes";
    }
}

// CRC-16/XMODEM (start 0) and CRC-16/CCITT-FALSE (start 0xFFFF) of the same
// bytes, by Python's crc_hqx: never equal, and the second is the first
// plus a term that depends on the length alone (how the loader gets both
// in one pass).
TEST(Crc16, TheTwoStartValuesNeverAgreeAndDifferByTheLengthAlone)
{
    ASSERT_FALSE(Python3Path().empty()) << "python3 was not found when the build was configured";
    std::mt19937 rng(27);
    std::vector<Bytes> samples;
    for (std::size_t length = 0; length <= 300; ++length)
        for (int i = 0; i < 4; ++i)
            samples.push_back(RandomBytes(rng, length));
    TempDir dir;
    std::string lines;
    for (const Bytes& s : samples)
        lines += (s.empty() ? std::string("-") : HexDump(s)) + "\n";
    const std::string input = dir.Write("samples.txt", lines);
    const std::string scriptPath = dir.Write("crc.py",
                                             "import binascii, sys\n"
                                             "for line in open(sys.argv[1]):\n"
                                             "    data = b'' if line.strip() == '-' else bytes.fromhex(line)\n"
                                             "    print(binascii.crc_hqx(data, 0), binascii.crc_hqx(data, 0xFFFF))\n");
    const ToolResult r = RunTool(ShellQuote(Python3Path()) + " " + ShellQuote(scriptPath) + " " + ShellQuote(input));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::istringstream out(r.output);
    for (const Bytes& s : samples) {
        unsigned xmodem = 0, ccitt = 0;
        ASSERT_TRUE(out >> xmodem >> ccitt) << "python printed too few values";
        EXPECT_NE(xmodem, ccitt) << s.size() << " bytes: " << HexDump(s);
        EXPECT_EQ(Crc(s), xmodem);
        EXPECT_EQ(Crc(s) ^ protocol::Crc16StartDifference(0xFFFF, s.size()), ccitt) << s.size() << " bytes";
        // The image's bytes go through the one-lookup table.
        EXPECT_EQ(protocol::Crc16ContinueBulk(0, s.data(), s.size()), xmodem) << s.size() << " bytes";
        EXPECT_EQ(protocol::Crc16ContinueBulk(0xFFFF, s.data(), s.size()), ccitt) << s.size() << " bytes";
    }
}

TEST(Crc16, AgreesWithSrecCatXmodem)
{
    ASSERT_FALSE(SrecCatPath().empty()) << "srec_cat was not found when the build was configured";
    std::mt19937 rng(7);
    TempDir dir;
    for (std::size_t length : {1u, 13u, 252u, 4099u}) {
        const Bytes data = RandomBytes(rng, length);
        const std::string in = dir.Write("in.bin", std::string(data.begin(), data.end()));
        const std::string out = dir.File("crc.bin");
        // srec_cat appends the CRC little-endian after the data; keep only it.
        const std::string n = std::to_string(length);
        const ToolResult r = RunTool(ShellQuote(SrecCatPath()) + " " + ShellQuote(in) + " -binary -crc16-l-e " + n +
                                     " -xmodem -crop " + n + " " + std::to_string(length + 2) + " -offset -" + n +
                                     " -o " + ShellQuote(out) + " -binary");
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::string crc = ReadFile(out);
        ASSERT_EQ(crc.size(), 2u);
        const unsigned expected = static_cast<std::uint8_t>(crc[0]) | (static_cast<std::uint8_t>(crc[1]) << 8);
        EXPECT_EQ(Crc(data), expected) << length << " bytes";
    }
}

TEST(Crc16, ContinuesOverSplitData)
{
    std::mt19937 rng(99);
    const Bytes data = RandomBytes(rng, 300);
    for (std::size_t split = 0; split <= data.size(); split += 7) {
        const std::uint16_t head = protocol::Crc16(data.data(), static_cast<std::uint32_t>(split));
        EXPECT_EQ(protocol::Crc16Continue(head, data.data() + split, static_cast<std::uint32_t>(data.size() - split)),
                  Crc(data))
            << "split at " << split;
    }
}

// Runs of erased bytes skipped in logarithmic time give what walking them
// gives, from both start values the devices use (0: CRC-16/XMODEM, 0xFFFF:
// CRC-16/CCITT-FALSE) and from any register a range reaches before a gap.
TEST(Crc16, ErasedRunsSkippedAsWalked)
{
    std::mt19937 rng(2026);
    std::uniform_int_distribution<int> reg(0, 0xFFFF);
    const Bytes erased((1u << 20) + 3, 0xFF);
    std::vector<std::uint32_t> counts;
    for (std::uint32_t n = 0; n <= 300; ++n)
        counts.push_back(n);
    for (std::uint32_t n : {4095u, 4096u, 4097u, 65535u, 65536u, 65537u, 1u << 20, (1u << 20) + 3})
        counts.push_back(n);
    for (const int start : {0, 0xFFFF, reg(rng), reg(rng)}) {
        const auto crc = static_cast<std::uint16_t>(start);
        for (const std::uint32_t n : counts)
            EXPECT_EQ(protocol::Crc16ContinueErased(crc, n), protocol::Crc16Continue(crc, erased.data(), n))
                << n << " bytes from 0x" << std::hex << start;
    }
    // Known answers: CRC-16/XMODEM and CRC-16/CCITT-FALSE of 1 MiB of 0xFF
    // (binascii.crc_hqx(b"\xff" * 2**20, 0) and (..., 0xFFFF)).
    EXPECT_EQ(protocol::Crc16ContinueErased(0, 1u << 20), 0x84B4);
    EXPECT_EQ(protocol::Crc16ContinueErased(0xFFFF, 1u << 20), 0x75F8);
}

// Gaps up to the whole 4 GiB: a split anywhere gives the same register.
TEST(Crc16, ErasedRunsUpToFourGibComposeAtAnySplit)
{
    const std::uint64_t whole = std::uint64_t{1} << 32;
    for (const std::uint16_t start : {std::uint16_t{0}, std::uint16_t{0xFFFF}, std::uint16_t{0x1D0F}}) {
        const std::uint16_t all = protocol::Crc16ContinueErased(start, whole);
        for (const std::uint64_t split : {std::uint64_t{1}, std::uint64_t{4096}, std::uint64_t{0x7FFFFFFF},
                                          std::uint64_t{0x80000000}, whole - 1})
            EXPECT_EQ(protocol::Crc16ContinueErased(protocol::Crc16ContinueErased(start, split), whole - split), all)
                << "split at " << split;
    }
}
