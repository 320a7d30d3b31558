// CRC-16 of the frames against references nobody here wrote: Python's
// binascii.crc_hqx and srec_cat's XMODEM CRC.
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
