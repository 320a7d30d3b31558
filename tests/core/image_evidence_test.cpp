// The CRC the image's own bytes give over its CRC record's range, by both
// methods the loader knows: the same whatever order the records come in,
// a later record written over an earlier one as the device writes it.
// Against a dense copy of the range and a bitwise CRC of the test's own.
#include "image/hex_image.h"
#include "protocol/image_evidence.h"
#include "tests/core/frame_check.h"
#include "tests/core/hex_writer.h"
#include "tests/core/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vexlo_test;

namespace {

constexpr std::uint32_t kStart = 0x2000;
constexpr std::uint32_t kLength = 0x300;

struct Write {
    std::uint16_t offset;
    Bytes data;
};

// The range as the device holds it after the writes, in file order.
Bytes RangeAfter(const std::vector<Write>& writes)
{
    Bytes range(kLength, 0xFF);
    for (const Write& w : writes)
        for (std::size_t i = 0; i < w.data.size(); ++i)
            if (w.offset + i >= kStart && w.offset + i < kStart + kLength)
                range[w.offset + i - kStart] = w.data[i];
    return range;
}

Bytes Pattern(std::uint8_t seed, std::size_t count)
{
    Bytes b(count);
    for (std::size_t i = 0; i < count; ++i)
        b[i] = static_cast<std::uint8_t>(seed * 7 + i * 13);
    return b;
}

}  // namespace

TEST(ImageEvidence, RangeCrcIsTheDevicesWhateverTheRecordOrder)
{
    struct Case {
        const char* name;
        std::vector<Write> writes;
    };
    const std::vector<Case> cases = {
        {"rising, with a gap", {{0x2000, Pattern(1, 32)}, {0x2020, Pattern(2, 32)}, {0x2100, Pattern(3, 16)}}},
        {"across the range's ends", {{0x1FF0, Pattern(4, 32)}, {0x22F8, Pattern(5, 16)}}},
        {"falling", {{0x2100, Pattern(6, 32)}, {0x2000, Pattern(7, 32)}}},
        {"a later record over an earlier one",
         {{0x2000, Pattern(8, 64)}, {0x2040, Pattern(9, 16)}, {0x2010, Pattern(10, 8)}}},
        {"the same bytes written twice", {{0x2000, Pattern(11, 16)}, {0x2000, Pattern(11, 16)}}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        HexText text;
        for (const Write& w : c.writes)
            text.AddData(w.offset, w.data);
        text.Add(CrcRecord(kStart, kLength, 0x1234)).Add(EofRecord());
        CHexImage image;
        ASSERT_TRUE(image.ScanFile(dir.Write("image.hex", text.Text()))) << c.name;
        const protocol::ImageEvidence e = protocol::ExamineImage(image, 16);
        const Bytes range = RangeAfter(c.writes);
        EXPECT_EQ(e.xmodemCrc, ReferenceCrc16(range)) << c.name;
        EXPECT_EQ(e.ccittCrc, ReferenceCrc16(range, 0xFFFF)) << c.name;
        EXPECT_EQ(e.method, protocol::CrcMethod::Unknown) << c.name;
    }
}

TEST(ImageEvidence, MethodIsTheOneThatReproducesTheCrcRecord)
{
    const Bytes data = Pattern(12, 48);
    Bytes range(kLength, 0xFF);
    std::copy(data.begin(), data.end(), range.begin() + 0x40);
    struct Case {
        std::uint16_t expected;
        protocol::CrcMethod method;
    };
    TempDir dir;
    for (const Case& c : {Case{ReferenceCrc16(range), protocol::CrcMethod::Xmodem},
                          Case{ReferenceCrc16(range, 0xFFFF), protocol::CrcMethod::CcittFalse}}) {
        HexText text;
        text.AddData(kStart + 0x40, data).Add(CrcRecord(kStart, kLength, c.expected)).Add(EofRecord());
        CHexImage image;
        ASSERT_TRUE(image.ScanFile(dir.Write("image.hex", text.Text())));
        EXPECT_EQ(protocol::ExamineImage(image, 16).method, c.method) << protocol::CrcMethodName(c.method);
    }
}

// A later record over the version record's bytes: the device will report
// what the flash holds, so that is what the evidence compares with; the
// scan (and CMD_IMAGE_INFO) keep the record as the file has it.
TEST(ImageEvidence, VersionIsWhatTheFlashHoldsAfterALaterRecordOverIt)
{
    HexText text;
    text.Add(VersionMarkerRecord()).Add(VersionRecord(1, 2, 3, 4, 0x12345678));
    // The same place again, the marker no longer in force: plain data.
    const Bytes later = VersionRecord(1, 3, 3, 4, 0x1240);
    text.Add(later).Add(CrcRecord(kStart, kLength, 0x1234)).Add(EofRecord());
    TempDir dir;
    CHexImage image;
    ASSERT_TRUE(image.ScanFile(dir.Write("image.hex", text.Text())));
    EXPECT_EQ(image.m_info.fwMinor, 2);
    EXPECT_EQ(image.m_info.buildNumber, 0x12345678u);
    const protocol::ImageEvidence e = protocol::ExamineImage(image, 16);
    EXPECT_EQ(e.version[0], 1);
    EXPECT_EQ(e.version[1], 3);
    EXPECT_EQ(e.version[2], 3);
    EXPECT_EQ(e.version[3], 4);
    EXPECT_EQ(e.build, 0x1240u);
    // One region at the version record, of the bytes written last.
    ASSERT_EQ(e.regions.size(), 1u);
    EXPECT_EQ(e.regions[0].start, 0x000AAFE0u);
    EXPECT_EQ(e.regions[0].crc, ReferenceCrc16(Bytes(later.begin() + 4, later.end() - 1)));
}
