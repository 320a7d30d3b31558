// The regions an image writes outside its CRC record's range, checked one
// by one after the CRC matches: where they start, how long they are, and
// the CRC of their bytes (against the tests' own bitwise CRC).
#include "protocol/flash_regions.h"
#include "tests/core/frame_check.h"
#include "tests/core/hex_writer.h"

#include <gtest/gtest.h>

using namespace vexlo_test;

namespace {

struct Expected {
    std::uint32_t start;
    Bytes bytes;
};

void ExpectRegions(const CFlashRegions& regions, const std::vector<Expected>& expected)
{
    ASSERT_EQ(regions.Regions().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const FlashRegion& r = regions.Regions()[i];
        EXPECT_EQ(r.start, expected[i].start) << "region " << i;
        EXPECT_EQ(r.length, expected[i].bytes.size()) << "region " << i;
        EXPECT_EQ(r.crc, ReferenceCrc16(expected[i].bytes)) << "region " << i;
    }
}

Bytes Range(std::uint8_t from, std::size_t count)
{
    Bytes b(count);
    for (std::size_t i = 0; i < count; ++i)
        b[i] = static_cast<std::uint8_t>(from + i);
    return b;
}

}  // namespace

TEST(FlashRegions, TheVersionRecordOutsideTheRangeIsOneRegion)
{
    // The usual image: data inside the CRC range, the version record at
    // 0x000AAFE0 behind its marker, the CRC record itself writes nothing.
    CFlashRegions regions(0x4000, 0x40, 16);
    for (std::uint16_t offset = 0x4000; offset < 0x4040; offset += 16)
        regions.AddRecord(MakeRecord(0, offset, Range(static_cast<std::uint8_t>(offset), 16)).data(), 21);
    const Bytes marker = VersionMarkerRecord();
    regions.AddRecord(marker.data(), marker.size());
    const Bytes version = VersionRecord(1, 2, 3, 4, 0x5678);
    regions.AddRecord(version.data(), version.size());
    const Bytes crc = CrcRecord(0x4000, 0x40, 0x1234);
    regions.AddRecord(crc.data(), crc.size());
    ExpectRegions(regions, {{0x000AAFE0, Bytes(version.begin() + 4, version.end() - 1)}});
    EXPECT_FALSE(regions.TooMany());
}

TEST(FlashRegions, RecordsAcrossTheRangeKeepOnlyTheirOutsideParts)
{
    CFlashRegions regions(0x1008, 0x10, 16);
    // 0x1000..0x100F: the first 8 bytes are outside.
    const Bytes a = Range(0x00, 16);
    regions.AddRecord(MakeRecord(0, 0x1000, a).data(), 21);
    // 0x1010..0x101F: the last 8 bytes are outside.
    const Bytes b = Range(0x40, 16);
    regions.AddRecord(MakeRecord(0, 0x1010, b).data(), 21);
    // Contiguous with it: joins the same region.
    const Bytes c = Range(0x80, 4);
    regions.AddRecord(MakeRecord(0, 0x1020, c).data(), 9);
    Bytes tail(b.begin() + 8, b.end());
    tail.insert(tail.end(), c.begin(), c.end());
    ExpectRegions(regions, {{0x1000, Bytes(a.begin(), a.begin() + 8)}, {0x1018, tail}});
}

TEST(FlashRegions, SegmentAndLinearBasesAndTheAddressWrap)
{
    CFlashRegions regions(0, 0, 16);
    const Bytes seg = MakeRecord(2, 0, {0x12, 0x34});  // base 0x12340
    regions.AddRecord(seg.data(), seg.size());
    regions.AddRecord(MakeRecord(0, 0x0010, {1, 2}).data(), 7);
    const Bytes top = MakeRecord(4, 0, {0xFF, 0xFF});  // base 0xFFFF0000
    regions.AddRecord(top.data(), top.size());
    // 0xFFFFFFFE, 4 bytes: two at the top, two at address 0.
    regions.AddRecord(MakeRecord(0, 0xFFFE, {5, 6, 7, 8}).data(), 9);
    ExpectRegions(regions, {{0x12350, {1, 2}}, {0xFFFFFFFE, {5, 6}}, {0, {7, 8}}});
}

TEST(FlashRegions, MoreRegionsThanTheLimitAreReported)
{
    CFlashRegions regions(0, 0, 2);
    for (std::uint16_t offset : {0x00, 0x10, 0x20})
        regions.AddRecord(MakeRecord(0, offset, {1}).data(), 6);
    EXPECT_EQ(regions.Regions().size(), 2u);
    EXPECT_TRUE(regions.TooMany());
}
