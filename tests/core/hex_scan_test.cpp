// Scanning an image for its version and CRC records, and serving its
// records one by one afterwards.
#include "image/hex_image.h"
#include "tests/core/test_support.h"

#include <gtest/gtest.h>

using namespace vexlo_test;

namespace {

const char kMarker[] = ":02000004000AF0";
// Data bytes 0 and 1 (01 02) are fwMajor and fwMinor, bytes 4 and 5 (03 04) hwMajor and hwMinor.
// The build number is split: low half 34 12 in bytes 8 and 9, high half 78 56 in bytes 12 and 13,
// which gives 0x56781234.
const char kVersionLine[] = ":10AFE0000102000003040000341200007856000043";
// Ten data bytes, low byte first: start 00 40 00 00 is 0x4000, length 00 C0 01 00 is 0x1C000, CRC
// 3C 5A is 0x5A3C.
const char kCrcLine[] = ":0A0000FA0040000000C001003C5A65";

class HexScan : public ::testing::Test {
protected:
    // ASSERT_TRUE needs a void function and returns from Scan only, so after a failed scan the
    // test body still goes on.
    void Scan(const std::string& text)
    {
        // The counter gives each scan a file of its own (image0.hex, image1.hex), so a second scan
        // in one test does not write over the file m_image still reads from.
        const std::string path = m_dir.Write("image" + std::to_string(m_files++) + ".hex", text);
        ASSERT_TRUE(m_image.ScanFile(path)) << m_image.LastError();
    }
    // Everything ReadRecord serves from here to the end of the file.
    std::vector<Bytes> Stream()
    {
        std::vector<Bytes> records;
        std::uint8_t out[CHexImage::kMaxRecordBytes];
        // The limit counts characters, two per byte and one more, so it matches the size of out; a
        // return of 0 ends the loop.
        while (const std::uint16_t n = m_image.ReadRecord(out, 2 * CHexImage::kMaxRecordBytes + 1))
            records.emplace_back(out, out + n);
        return records;
    }

    // Declared before m_image and so destroyed after it: the image goes first, while the directory
    // object still exists.
    TempDir m_dir;
    int m_files = 0;
    CHexImage m_image;
};

std::string Lines(std::initializer_list<std::string> lines)
{
    std::string text;
    for (const auto& l : lines)
        text += l + "\n";
    return text;
}

void ExpectVersion(const ImageInfo& i, std::uint8_t fwMajor, std::uint8_t fwMinor, std::uint8_t hwMajor,
                   std::uint8_t hwMinor, std::uint32_t build)
{
    EXPECT_EQ(i.fwMajor, fwMajor);
    EXPECT_EQ(i.fwMinor, fwMinor);
    EXPECT_EQ(i.hwMajor, hwMajor);
    EXPECT_EQ(i.hwMinor, hwMinor);
    EXPECT_EQ(i.buildNumber, build);
}

const std::string kData1 = RecordLine(MakeRecord(0, 0x0000, {1, 2, 3, 4}));
const std::string kData2 = RecordLine(MakeRecord(0, 0x0004, {5, 6, 7, 8}));
const std::string kEof = RecordLine(EofRecord());

}  // namespace

TEST_F(HexScan, NewImageHasNoFileAndDefaultValues)
{
    EXPECT_FALSE(m_image.IsOpen());
    EXPECT_TRUE(m_image.m_path.empty());
    EXPECT_EQ(m_image.m_info.expectedCrc, 0xFFFF);
    EXPECT_EQ(m_image.m_info.recordCount, 0);
    EXPECT_FALSE(m_image.Rewind());
    std::uint8_t out[8];
    EXPECT_EQ(m_image.ReadRecord(out, 9), 0);
}

TEST_F(HexScan, VersionRecordAfterTheMarker)
{
    // All five lines count, marker, version and end-of-file records included.
    Scan(Lines({kData1, kMarker, kVersionLine, kData2, kEof}));
    ExpectVersion(m_image.m_info, 1, 2, 3, 4, 0x56781234u);
    EXPECT_EQ(m_image.m_info.recordCount, 5);
    EXPECT_EQ(m_image.m_info.expectedCrc, 0xFFFF);
}

TEST_F(HexScan, VersionRecordWithoutMarkerIsIgnored)
{
    // The marker arms the scan only for records behind it, and here just the end-of-file record
    // follows, so the fields keep their zeros.
    Scan(Lines({kData1, kVersionLine, kMarker, kEof}));
    EXPECT_EQ(m_image.m_info.fwMajor, 0);
    EXPECT_EQ(m_image.m_info.buildNumber, 0u);
}

TEST_F(HexScan, MarkerStaysArmedUntilAVersionRecordIsTaken)
{
    // None of the three records between the marker and kVersionLine may use up the marker or fill
    // in version fields.
    Scan(Lines({kMarker, kData1,
                RecordLine(MakeRecord(4, 0, {0x00, 0x01})),                   // another type-4 record
                RecordLine(MakeRecord(0, 0xAFE1, Bytes(16, 9))),               // wrong offset
                RecordLine(MakeRecord(0, 0xAFE0, {7, 7, 0, 0, 7, 7, 0, 0})),   // too few data bytes
                kVersionLine,
                RecordLine(VersionRecord(9, 9, 9, 9, 9)),                      // disarmed by then
                kEof}));
    ExpectVersion(m_image.m_info, 1, 2, 3, 4, 0x56781234u);
}

TEST_F(HexScan, LaterMarkerAndVersionRecordOverwrite)
{
    Scan(Lines({kMarker, kVersionLine, kMarker, RecordLine(VersionRecord(200, 201, 202, 203, 0xCAFEF00D)), kEof}));
    ExpectVersion(m_image.m_info, 200, 201, 202, 203, 0xCAFEF00Du);
}

TEST_F(HexScan, CrcRecordEndsTheCount)
{
    // The count of 2 is kData1 and the CRC record itself.
    Scan(Lines({kData1, kCrcLine, kData2, kMarker, kVersionLine, kEof}));
    const ImageInfo& i = m_image.m_info;
    EXPECT_EQ(i.crcStart, 0x4000u);
    EXPECT_EQ(i.crcLength, 0x1C000u);
    EXPECT_EQ(i.expectedCrc, 0x5A3C);
    EXPECT_EQ(i.recordCount, 2);
    // Records after it are neither counted nor scanned for versions...
    EXPECT_EQ(i.fwMajor, 0);
    // ...but they are all served.
    EXPECT_EQ(Stream().size(), 6u);
    EXPECT_EQ(m_image.m_recordsRead, 6);
}

TEST_F(HexScan, TypeFaWithAnotherLengthIsAnOrdinaryRecord)
{
    // Eleven data bytes instead of the ten a CRC record has; the count then runs on through the
    // end-of-file record.
    Scan(Lines({RecordLine(MakeRecord(0xFA, 0, Bytes(11, 0x22))), kData1, kEof}));
    EXPECT_EQ(m_image.m_info.crcStart, 0u);
    EXPECT_EQ(m_image.m_info.crcLength, 0u);
    EXPECT_EQ(m_image.m_info.expectedCrc, 0xFFFF);
    EXPECT_EQ(m_image.m_info.recordCount, 3);
}

TEST_F(HexScan, LongRecordBeforeTheCrcRecordDoesNotHideIt)
{
    // With 122 data bytes the line has 1 + 2 * 127 = 255 characters, 256 with its line end; with
    // 255 data bytes it has 521.
    for (std::size_t dataBytes : {122u, 200u, 255u}) {
        Scan(Lines({RecordLine(MakeRecord(0, 0, Bytes(dataBytes, 0xA5))), kCrcLine, kEof}));
        EXPECT_EQ(m_image.m_info.expectedCrc, 0x5A3C) << dataBytes;
        EXPECT_EQ(m_image.m_info.recordCount, 2) << dataBytes;
        EXPECT_EQ(Stream().front().size(), dataBytes + 5);
    }
}

TEST_F(HexScan, WithoutSpecialRecordsCountsEveryRecord)
{
    // The blank line is not a record, so five lines count as 4.
    Scan(Lines({kData1, kData2, "", kData1, kEof}));
    const ImageInfo& i = m_image.m_info;
    EXPECT_EQ(i.crcStart, 0u);
    EXPECT_EQ(i.crcLength, 0u);
    EXPECT_EQ(i.expectedCrc, 0xFFFF);
    EXPECT_EQ(i.recordCount, 4);
}

TEST_F(HexScan, ScanLeavesTheStreamAtTheFirstRecord)
{
    // The CRC record stops the count at 3, yet the stream must still reach the end-of-file record
    // behind it, and the blank first line must not be served.
    Scan(Lines({"", kData1, kData2, kCrcLine, kEof}));
    EXPECT_EQ(m_image.m_recordsRead, 0);
    const auto records = Stream();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0], MakeRecord(0, 0x0000, {1, 2, 3, 4}));
    EXPECT_EQ(records[3], EofRecord());
}

TEST_F(HexScan, StreamServesEachLineOnceWithOrWithoutFinalLineEnd)
{
    for (const char* end : {"\n", "\r\n", ""}) {
        Scan(kData1 + "\n" + kEof + end);
        const auto records = Stream();
        EXPECT_EQ(records.size(), 2u) << "final line end '" << end << "'";
        std::uint8_t out[8];
        // Reading past the end returns 0 and leaves m_recordsRead at 2, however often it is tried.
        EXPECT_EQ(m_image.ReadRecord(out, 9), 0);
        EXPECT_EQ(m_image.m_recordsRead, 2);
        // Rewinding serves them again from the start.
        ASSERT_TRUE(m_image.Rewind());
        EXPECT_EQ(m_image.m_recordsRead, 0);
        EXPECT_EQ(Stream().size(), 2u);
    }
}

TEST_F(HexScan, ReadRecordKeepsToItsByteLimit)
{
    // This record has 25 bytes, so 15 of them are dropped at the limit used below.
    Scan(Lines({RecordLine(MakeRecord(0, 0, Bytes(20, 0x11))), kEof}));
    // A limit of 21 characters leaves room for 10 bytes; the rest of that
    // line is not served as a record of its own.
    std::uint8_t out[16] = {};
    EXPECT_EQ(m_image.ReadRecord(out, 21), 10);
    EXPECT_EQ(m_image.ReadRecord(out, 21), 5);  // the EOF record
    EXPECT_EQ(m_image.ReadRecord(out, 21), 0);
}
