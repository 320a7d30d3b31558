// The regions an image writes outside its CRC record's range, checked one
// by one after the CRC matches: where they start, how long they are, and
// the CRC of the bytes the flash holds there by both methods (against the
// tests' own bitwise CRC). The one-pass collection of an image that writes
// no byte twice and the placed bytes of any image give the same regions
// wherever both apply.
#include "image/hex_record.h"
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

struct Collected {
    std::vector<FlashRegion> regions;
    bool tooMany = false;
    bool flat = false;  // taken in one pass, without the placed bytes
};

// The records placed as the device places them, the regions taken both
// ways; the placed bytes' regions are returned.
Collected Collect(std::uint32_t excludedStart, std::uint32_t excludedLength, std::size_t maxRegions,
                  const std::vector<Bytes>& records)
{
    CDisjointRegions flat(excludedStart, excludedLength, maxRegions);
    protocol::CPlacedBytes placed;
    hexrecord::CPlacement placement;
    for (const Bytes& r : records)
        placement.Apply(hexrecord::Record{r.data(), r.size()},
                        [&](std::uint32_t address, const std::uint8_t* data, std::size_t n) {
                            flat.Write(address, data, n);
                            placed.Write(address, data, n);
                        });
    Collected c;
    c.regions = RegionsOfPlacedBytes(placed, excludedStart, excludedLength, maxRegions, c.tooMany);
    c.flat = flat.Disjoint();
    if (c.flat) {
        const std::vector<FlashRegion> regions = flat.Regions();
        EXPECT_EQ(regions.size(), c.regions.size());
        for (std::size_t i = 0; i < std::min(regions.size(), c.regions.size()); ++i) {
            EXPECT_EQ(regions[i].start, c.regions[i].start) << "region " << i;
            EXPECT_EQ(regions[i].length, c.regions[i].length) << "region " << i;
            EXPECT_EQ(regions[i].crc, c.regions[i].crc) << "region " << i;
            EXPECT_EQ(regions[i].ccittCrc, c.regions[i].ccittCrc) << "region " << i;
        }
        EXPECT_EQ(flat.TooMany(), c.tooMany);
    }
    return c;
}

void ExpectRegions(const Collected& collected, const std::vector<Expected>& expected)
{
    ASSERT_EQ(collected.regions.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const FlashRegion& r = collected.regions[i];
        EXPECT_EQ(r.start, expected[i].start) << "region " << i;
        EXPECT_EQ(r.length, expected[i].bytes.size()) << "region " << i;
        EXPECT_EQ(r.crc, ReferenceCrc16(expected[i].bytes)) << "region " << i;
        EXPECT_EQ(r.ccittCrc, ReferenceCrc16(expected[i].bytes, 0xFFFF)) << "region " << i;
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
    std::vector<Bytes> records;
    for (std::uint16_t offset = 0x4000; offset < 0x4040; offset += 16)
        records.push_back(MakeRecord(0, offset, Range(static_cast<std::uint8_t>(offset), 16)));
    const Bytes version = VersionRecord(1, 2, 3, 4, 0x5678);
    records.push_back(VersionMarkerRecord());
    records.push_back(version);
    records.push_back(CrcRecord(0x4000, 0x40, 0x1234));
    const Collected c = Collect(0x4000, 0x40, 16, records);
    EXPECT_TRUE(c.flat);
    ExpectRegions(c, {{0x000AAFE0, Bytes(version.begin() + 4, version.end() - 1)}});
    EXPECT_FALSE(c.tooMany);
}

TEST(FlashRegions, RecordsAcrossTheRangeKeepOnlyTheirOutsideParts)
{
    // 0x1000..0x100F: the first 8 bytes are outside; 0x1010..0x101F: the
    // last 8; 0x1020..0x1023 is contiguous with them and joins that region.
    const Bytes a = Range(0x00, 16);
    const Bytes b = Range(0x40, 16);
    const Bytes c = Range(0x80, 4);
    Bytes tail(b.begin() + 8, b.end());
    tail.insert(tail.end(), c.begin(), c.end());
    const Collected got =
        Collect(0x1008, 0x10, 16, {MakeRecord(0, 0x1000, a), MakeRecord(0, 0x1010, b), MakeRecord(0, 0x1020, c)});
    EXPECT_TRUE(got.flat);
    ExpectRegions(got, {{0x1000, Bytes(a.begin(), a.begin() + 8)}, {0x1018, tail}});
}

// Regions are what the flash holds once the whole file is written: a later
// record over an earlier one wins, records that go back are put in
// address order, and neighbours written out of order are one region.
TEST(FlashRegions, TheFinalBytesMakeTheRegions)
{
    struct Case {
        const char* name;
        std::vector<Bytes> records;
        std::vector<Expected> regions;
        bool flat;  // no byte written twice: taken in one pass
    };
    const Bytes first = Range(0x10, 16);
    const Bytes merged = Range(0xA0, 8);
    Bytes afterMerge(first.begin(), first.begin() + 8);
    afterMerge.insert(afterMerge.end(), merged.begin(), merged.end());
    const Case cases[] = {
        // A serial number merged over the second half of a record.
        {"a later record over part of an earlier one",
         {MakeRecord(4, 0, {0x08, 0x01}), MakeRecord(0, 0x0000, first), MakeRecord(0, 0x0008, merged)},
         {{0x08010000, afterMerge}},
         false},
        {"records that go down in address, touching",
         {MakeRecord(0, 0x2010, Range(0x50, 16)), MakeRecord(0, 0x2000, Range(0x40, 16))},
         {{0x2000, Range(0x40, 32)}},
         true},
        {"records that go down in address, apart",
         {MakeRecord(0, 0x3100, Range(1, 4)), MakeRecord(0, 0x3000, Range(2, 4))},
         {{0x3000, Range(2, 4)}, {0x3100, Range(1, 4)}},
         true},
        {"the same byte written three times",
         {MakeRecord(0, 0x5000, {1, 2, 3}), MakeRecord(0, 0x5001, {7}), MakeRecord(0, 0x5001, {9})},
         {{0x5000, {1, 9, 3}}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Collected got = Collect(0x100000, 0x1000, 16, c.records);
        EXPECT_EQ(got.flat, c.flat);
        ExpectRegions(got, c.regions);
    }
}

TEST(FlashRegions, SegmentAndLinearBasesAndTheAddressWrap)
{
    // Base 0x12340 from a segment record, then 0xFFFF0000 from a linear
    // one: 4 bytes at 0xFFFFFFFE put two at the top and two at address 0.
    const Collected c = Collect(0, 0, 16,
                                {MakeRecord(2, 0, {0x12, 0x34}), MakeRecord(0, 0x0010, {1, 2}),
                                 MakeRecord(4, 0, {0xFF, 0xFF}), MakeRecord(0, 0xFFFE, {5, 6, 7, 8})});
    ExpectRegions(c, {{0, {7, 8}}, {0x12350, {1, 2}}, {0xFFFFFFFE, {5, 6}}});
}

TEST(FlashRegions, MoreRegionsThanTheLimitAreReported)
{
    for (const bool rising : {true, false}) {
        std::vector<Bytes> records;
        for (std::uint16_t offset : {0x00, 0x10, 0x20})
            records.push_back(MakeRecord(0, rising ? offset : static_cast<std::uint16_t>(0x20 - offset), {1}));
        const Collected c = Collect(0, 0, 2, records);
        EXPECT_EQ(c.flat, rising);
        EXPECT_EQ(c.regions.size(), 2u);
        EXPECT_TRUE(c.tooMany);
    }
}
