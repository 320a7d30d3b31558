// The simulated flash's CRC over a range: equal to Python's binascii.crc_hqx
// of the same bytes (erased bytes 0xFF, addresses wrapping past 0xFFFFFFFF
// to 0), equal to a plain byte walk around page edges, and answered at once
// whatever the length, since a single request may ask for all 4 GiB.
#include "protocol/commands.h"
#include "protocol/frame_codec.h"
#include "protocol/image_evidence.h"
#include "sim/sim_device.h"
#include "tests/core/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace vexlo_test;

namespace {

struct Write {
    std::uint32_t address;
    Bytes data;
};

Bytes Pattern(std::size_t length, unsigned seed)
{
    Bytes data(length);
    for (std::size_t i = 0; i < length; ++i)
        data[i] = static_cast<std::uint8_t>((i * 31 + seed * 7 + (i >> 5)) & 0xFF);
    return data;
}

// Written pages with gaps between them, a page written whole, a write that
// runs across a page edge, a written 0xFF byte, a write that wraps from the
// last address to 0 and a few bytes high up, so that one erased gap of
// the whole space is longer than 2^31 bytes.
std::vector<Write> SampleWrites()
{
    return {
        {0x00001000, Pattern(0x100, 1)},
        {0x00003000, Pattern(0x1000, 2)},
        {0x00003FF0, Pattern(0x20, 3)},
        {0x00010010, Bytes{0xFF}},
        {0xFFFFFFE0, Pattern(0x40, 4)},
        {0xC0000800, Pattern(0x10, 5)},
    };
}

sim::CSimFlash FlashWith(const std::vector<Write>& writes)
{
    sim::CSimFlash flash;
    for (const Write& w : writes)
        flash.Write(w.address, w.data.data(), w.data.size());
    return flash;
}

struct Range {
    const char* name;
    std::uint32_t start;
    std::uint32_t length;
};

// The CRC of each range as Python computes it from the writes alone: its own
// byte map of the address space, erased gaps fed to crc_hqx as 0xFF runs.
std::vector<unsigned> PythonCrcs(const std::vector<Write>& writes, const std::vector<Range>& ranges,
                                 std::uint16_t startValue = 0)
{
    TempDir dir;
    std::string input;
    for (const Write& w : writes)
        input += "w " + std::to_string(w.address) + " " + HexDump(w.data) + "\n";
    for (const Range& r : ranges)
        input += "r " + std::to_string(r.start) + " " + std::to_string(r.length) + "\n";
    const std::string script =
        "import binascii, sys\n"
        "SPACE = 1 << 32\n"
        "ERASED = b'\\xff' * (1 << 24)\n"
        "def erased(crc, n):\n"
        "    while n:\n"
        "        k = min(n, len(ERASED))\n"
        "        crc = binascii.crc_hqx(ERASED[:k], crc)\n"
        "        n -= k\n"
        "    return crc\n"
        "memory = {}\n"
        "for line in open(sys.argv[1]):\n"
        "    kind, a, rest = line.split(' ', 2)\n"
        "    a = int(a)\n"
        "    if kind == 'w':\n"
        "        for i, b in enumerate(bytes.fromhex(rest)):\n"
        "            memory[(a + i) % SPACE] = b\n"
        "        continue\n"
        "    length = int(rest)\n"
        "    parts = [(a, min(length, SPACE - a))]\n"
        "    if length > SPACE - a:\n"
        "        parts.append((0, length - (SPACE - a)))\n"
        "    crc = int(sys.argv[2])\n"
        "    for start, n in parts:\n"
        "        at, end = start, start + n\n"
        "        for w in sorted(x for x in memory if start <= x < end):\n"
        "            crc = erased(crc, w - at)\n"
        "            crc = binascii.crc_hqx(bytes([memory[w]]), crc)\n"
        "            at = w + 1\n"
        "        crc = erased(crc, end - at)\n"
        "    print(crc)\n";
    const std::string scriptPath = dir.Write("range_crc.py", script);
    const std::string inputPath = dir.Write("ranges.txt", input);
    const ToolResult r = RunTool(ShellQuote(Python3Path()) + " " + ShellQuote(scriptPath) + " " + ShellQuote(inputPath) + " " +
                                 std::to_string(startValue));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::vector<unsigned> crcs;
    std::istringstream out(r.output);
    unsigned crc = 0;
    while (out >> crc)
        crcs.push_back(crc);
    return crcs;
}

const std::vector<Range>& SampleRanges()
{
    static const std::vector<Range> ranges = {
        {"empty", 0x00001000, 0},
        {"empty at the last address", 0xFFFFFFFF, 0},
        {"inside one written page", 0x00001010, 0x20},
        {"last written byte of a run", 0x000010FF, 1},
        {"unwritten tail of a written page", 0x00001100, 0x100},
        {"across written and unwritten pages", 0x00000F00, 0x3200},
        {"starting and ending mid-page", 0x000010FF, 0x2F02},
        {"ending on a page edge", 0x00002FFF, 0x1001},
        {"over a written 0xFF byte", 0x00010000, 0x21},
        {"erased, 1 byte", 0x00008000, 1},
        {"erased, 3 bytes", 0x00005001, 3},
        {"erased, 65537 bytes", 0x00012345, 0x10001},
        {"erased, 16 MiB less one byte", 0x00100001, 0x00FFFFFF},
        {"erased up to written bytes at the top", 0xFFFF0001, 0xFFDF},
        {"wraps past 0xFFFFFFFF", 0xFFFFFF00, 0x200},
        {"wraps from the last address", 0xFFFFFFFF, 2},
        {"the whole space less one byte, wrapping", 0x00000800, 0xFFFFFFFF},
    };
    return ranges;
}

protocol::CRangeBytes RangeBytesOf(const std::vector<Write>& writes, const Range& range)
{
    protocol::CRangeBytes bytes(range.start, range.length);
    for (const Write& w : writes)
        bytes.Write(w.address, w.data.data(), w.data.size());
    return bytes;
}

TEST(SimFlashCrc, RangesAgreeWithPythonCrcHqx)
{
    ASSERT_FALSE(Python3Path().empty()) << "python3 was not found when the build was configured";
    const auto& ranges = SampleRanges();
    const auto writes = SampleWrites();
    const sim::CSimFlash flash = FlashWith(writes);
    const auto expected = PythonCrcs(writes, ranges);
    ASSERT_EQ(expected.size(), ranges.size()) << "python printed too few values";
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        SCOPED_TRACE(ranges[i].name);
        EXPECT_EQ(flash.Crc(ranges[i].start, ranges[i].length), expected[i]);
        // The loader's CRC of an image's own bytes in a range: the same
        // skipping of erased gaps, on its own page map.
        EXPECT_EQ(RangeBytesOf(writes, ranges[i]).Crc(0), expected[i]);
    }
}

// The other methods of --crc-method: CRC-16/CCITT-FALSE and CRC-16/AUG-CCITT
// start at 0xFFFF and 0x1D0F, in the simulator and in the loader's CRC of
// an image's bytes. Without the range over the whole space: Python takes
// half a minute to walk 4 GiB for each start value.
TEST(SimFlashCrc, OtherStartValuesAgreeWithPythonInTheSimulatorAndTheLoader)
{
    ASSERT_FALSE(Python3Path().empty()) << "python3 was not found when the build was configured";
    std::vector<Range> ranges;
    for (const Range& r : SampleRanges())
        if (r.length < 0x80000000u)
            ranges.push_back(r);
    const auto writes = SampleWrites();
    const sim::CSimFlash flash = FlashWith(writes);
    for (const std::uint16_t startValue : {sim::SimOptions::kCrcInitCcittFalse, sim::SimOptions::kCrcInitAugCcitt}) {
        SCOPED_TRACE(startValue);
        const auto expected = PythonCrcs(writes, ranges, startValue);
        ASSERT_EQ(expected.size(), ranges.size()) << "python printed too few values";
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            SCOPED_TRACE(ranges[i].name);
            EXPECT_EQ(flash.Crc(ranges[i].start, ranges[i].length, startValue), expected[i]);
            EXPECT_EQ(RangeBytesOf(writes, ranges[i]).Crc(startValue), expected[i]);
        }
    }
}

TEST(SimFlashCrc, EqualsAByteWalkAroundPageEdges)
{
    // Ranges that start and end anywhere near the written data: every way a
    // range can begin or stop inside, at the edge of or between pages.
    const sim::CSimFlash flash = FlashWith(SampleWrites());
    const std::uint32_t anchors[] = {0x00000000, 0x00001000, 0x00003000, 0x00004000, 0x00010010, 0xFFFFFFE0};
    std::mt19937 rng(4242);
    std::uniform_int_distribution<int> shift(-6000, 6000);
    std::uniform_int_distribution<std::uint32_t> length(0, 12000);
    for (int i = 0; i < 400; ++i) {
        const std::uint32_t start = anchors[i % std::size(anchors)] + static_cast<std::uint32_t>(shift(rng));
        const std::uint32_t n = length(rng);
        Bytes walked(n);
        for (std::uint32_t k = 0; k < n; ++k)
            walked[k] = flash.Read(start + k);
        ASSERT_EQ(flash.Crc(start, n), ReferenceCrc16(walked)) << std::hex << "start 0x" << start << ", length 0x" << n;
    }
}

Bytes Le32(std::uint32_t v)
{
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

TEST(SimFlashCrc, DeviceAnswersACrcOverFourGigabytesAtOnce)
{
    // One datagram from anyone may ask for this: it must not stall the device.
    sim::CSimDevice device;
    const Bytes page = Pattern(sim::CSimFlash::kPageSize, 9);
    // Written pages scattered over the address space, one batch each.
    for (std::uint32_t i = 0; i < 64; ++i) {
        const std::uint32_t base = i * 0x03FF0000u;
        Bytes payload = MakeRecord(0x04, 0, {static_cast<std::uint8_t>(base >> 24), static_cast<std::uint8_t>(base >> 16)});
        const Bytes data = MakeRecord(0x00, 0x1234, Bytes(page.begin(), page.begin() + 200));
        payload.insert(payload.end(), data.begin(), data.end());
        const Bytes frame = MakeFrame(CMD_PROGRAM, payload);
        device.Receive(frame.data(), frame.size());
    }
    (void)device.TakeOutput();

    Bytes request = Le32(0x80000000);
    const Bytes length = Le32(0xFFFFFFFF);
    request.insert(request.end(), length.begin(), length.end());
    request.insert(request.end(), {0, 0});
    const Bytes frame = MakeFrame(CMD_READ_CRC, request);
    const auto began = std::chrono::steady_clock::now();
    device.Receive(frame.data(), frame.size());
    const auto output = device.TakeOutput();
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_LT(took, std::chrono::seconds(2));
    ASSERT_EQ(output.size(), 1u);
    const auto body = Unframe(output[0]);
    ASSERT_TRUE(body.has_value());
    const std::uint16_t crc = device.FlashCopy().Crc(0x80000000, 0xFFFFFFFF);
    EXPECT_EQ(*body, (Bytes{CMD_READ_CRC, static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8)}));
}

}  // namespace
