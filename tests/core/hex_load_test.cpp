// Loading an image through the engine: every line is checked before the
// image is taken, a cancelled choice leaves the loaded image exactly as it
// was, a refused or unreadable file leaves none, what streams is what was
// checked, and a successful load announces the image's identity to the
// device.
#include "platform/file_chooser.h"
#include "protocol/flash_engine.h"
#include "tests/core/engine_probe.h"
#include "tests/core/special_files.h"
#include "tests/core/test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <future>

using namespace vexlo_test;

namespace {

// The checksum makes all bytes add up to 0 modulo 256: 04 + 00 + 10 + 00 + DE + AD + BE + EF is
// 0x34C, and 0x100 - 0x4C is 0xB4. The string has no line end; each test adds its own.
const std::string kGood = RecordLine(MakeRecord(0, 0x0010, {0xDE, 0xAD, 0xBE, 0xEF}));  // :04001000DEADBEEFB4
const std::string kEof = RecordLine(EofRecord());

class HexLoad : public ::testing::Test {
protected:
    void SetUp() override { m_engine.m_image.SetFileChooser(&m_chooser); }

    // Chooses a file holding `text` and loads it.
    bool Load(const std::string& text, const std::string& name = "image.hex")
    {
        m_chooser.SetPath(m_dir.Write(name, text));
        return m_engine.LoadImage();
    }

    // Holds copies, not references, so a snapshot taken before a step can be compared with one
    // taken after it. It covers the image's identity as well as the request last built, because a
    // load that goes through changes both.
    struct Snapshot {
        std::string path;
        ImageInfo info;
        std::uint8_t version[4];
        std::uint32_t build;
        std::uint8_t command;
        std::uint16_t triesLeft;
        Bytes frame;
    };
    Snapshot Take() const
    {
        // The version array can't be initialised from another array, so it starts as zeros here
        // and is filled by the copy below.
        Snapshot s{m_engine.m_image.m_path, m_engine.m_image.m_info, {}, m_engine.m_imageBuild,
                   m_engine.m_command, m_engine.m_triesLeft, CurrentFrame(m_engine)};
        std::copy(std::begin(m_engine.m_imageVersion), std::end(m_engine.m_imageVersion), s.version);
        return s;
    }
    static void ExpectSame(const Snapshot& a, const Snapshot& b)
    {
        EXPECT_EQ(a.path, b.path);
        EXPECT_EQ(a.info.crcStart, b.info.crcStart);
        EXPECT_EQ(a.info.crcLength, b.info.crcLength);
        EXPECT_EQ(a.info.expectedCrc, b.info.expectedCrc);
        EXPECT_EQ(a.info.fwMajor, b.info.fwMajor);
        EXPECT_EQ(a.info.buildNumber, b.info.buildNumber);
        EXPECT_EQ(a.info.recordCount, b.info.recordCount);
        EXPECT_EQ(Bytes(a.version, a.version + 4), Bytes(b.version, b.version + 4));
        EXPECT_EQ(a.build, b.build);
        EXPECT_EQ(a.command, b.command) << "a request was built";
        EXPECT_EQ(a.triesLeft, b.triesLeft);
        EXPECT_EQ(a.frame, b.frame);
    }

    TempDir m_dir;
    platform::FixedFileChooser m_chooser;
    // Declared after the chooser, so it is destroyed first and the chooser pointer set in SetUp
    // stays valid for the engine's whole life.
    CFlashEngine m_engine;
};

struct BadFile {
    const char* name;
    std::string text;
    std::string error;  // expected in LoadError()
};

}  // namespace

TEST_F(HexLoad, MalformedFilesAreRefusedNamingLineAndFault)
{
    const BadFile cases[] = {
        {"bad checksum", kGood + "\n\n:04001000DEADBEEFB5\n" + kEof + "\n",
         "Line 3: checksum 0xB5 is wrong (0xB4 expected)"},
        {"odd digit count", kGood + "\n:04001000DEADBEEFC\n", "Line 2: odd number of hexadecimal digits (17)"},
        {"non-hex character", ":04001000DEADBEXFB4\n", "Line 1: character 'X' at column 16 is not a hexadecimal digit"},
        {"space inside", ":0400100 0DEADBEEFB4\n", "Line 1: character ' ' at column 9"},
        {"short record", kGood + "\n:00000001\n", "Line 2: record too short (4 bytes, at least 5 needed)"},
        {"length mismatch", ":05001000DEADBEEFB3\n", "Line 1: length byte 0x05 does not match the 4 data bytes"},
        {"text line", kGood + "\r\nhello\r\n" + kEof + "\r\n", "Line 2: does not begin with ':'"},
        {"colon alone", kGood + "\n:\n", "Line 2: record too short (0 bytes"},
        {"empty file", "", "holds no record"},
        {"blank lines only", "\n  \r\n\t\n\r\n", "holds no record"},
    };
    for (const BadFile& c : cases) {
        EXPECT_FALSE(Load(c.text)) << c.name;
        // The expected text is only a part of the message, so a case can leave out the file name
        // or the end of a sentence.
        EXPECT_NE(m_engine.LoadError().find(c.error), std::string::npos)
            << c.name << ": got \"" << m_engine.LoadError() << "\"";
        EXPECT_FALSE(m_engine.m_image.IsOpen()) << c.name;
    }
}

TEST_F(HexLoad, LfCrLfAndBlankLinesAreAccepted)
{
    // Five lines but three records: the empty line and the one of blanks are skipped, while the
    // end-of-file record is counted.
    const std::string body[] = {kGood, "", " \t", kGood, kEof};
    for (const char* end : {"\n", "\r\n"}) {
        std::string text;
        for (const auto& l : body)
            text += l + end;
        ASSERT_TRUE(Load(text)) << m_engine.LoadError();
        EXPECT_TRUE(m_engine.LoadError().empty());
        EXPECT_EQ(m_engine.m_image.m_info.recordCount, 3);
    }
    // Mixed line ends, trailing blanks on a record and no final line end.
    ASSERT_TRUE(Load(kGood + "\r\n" + kGood + "  \n" + kEof)) << m_engine.LoadError();
    EXPECT_EQ(m_engine.m_image.m_info.recordCount, 3);
}

TEST_F(HexLoad, SuccessfulLoadSendsTheImageIdentity)
{
    ASSERT_TRUE(Load(kGood + "\n" + RecordLine(VersionMarkerRecord()) + "\n" +
                     RecordLine(VersionRecord(1, 2, 3, 4, 0x100)) + "\n" + kEof + "\n"));
    EXPECT_EQ(m_engine.m_image.m_path, m_dir.File("image.hex"));
    EXPECT_EQ(Bytes(m_engine.m_imageVersion, m_engine.m_imageVersion + 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(m_engine.m_imageBuild, 0x100u);
    EXPECT_EQ(m_engine.m_command, CMD_IMAGE_INFO);
    EXPECT_EQ(m_engine.m_tries, 50);
    // Equal to the total above: the load builds the request but uses up no try.
    EXPECT_EQ(m_engine.m_triesLeft, 50);
    EXPECT_EQ(m_engine.m_timeoutMs, 200);
    EXPECT_EQ(HexDump(*CurrentBody(m_engine)), "07 0A 01 00 00");
}

TEST_F(HexLoad, ImageWithoutVersionRecordReadsZeroNotThePreviousVersion)
{
    ASSERT_TRUE(Load(RecordLine(VersionMarkerRecord()) + "\n" + RecordLine(VersionRecord(7, 8, 9, 10, 0xABCDEF)) +
                     "\n" + kEof + "\n"));
    // Makes sure the first load did set a version. Otherwise the zeros expected after the second
    // load could be fields that were never written.
    ASSERT_EQ(m_engine.m_imageVersion[0], 7);
    ASSERT_TRUE(Load(kGood + "\n" + kEof + "\n", "plain.hex"));
    EXPECT_EQ(Bytes(m_engine.m_imageVersion, m_engine.m_imageVersion + 4), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(m_engine.m_imageBuild, 0u);
    EXPECT_EQ(m_engine.m_image.m_info.fwMajor, 0);
    EXPECT_EQ(m_engine.m_image.m_info.buildNumber, 0u);
    EXPECT_EQ(HexDump(*CurrentBody(m_engine)), "07 00 00 00 00");
}

TEST_F(HexLoad, CancelledChoiceLeavesTheLoadedImageExactlyAsItWas)
{
    HexText image;
    image.Add(VersionMarkerRecord()).Add(VersionRecord(1, 2, 3, 4, 0x100));
    // With the two version records, the CRC record and the end-of-file record this makes 19
    // records, more than one request takes, so that a second request has something left to stream.
    for (int i = 0; i < 15; ++i)
        image.AddData(static_cast<std::uint16_t>(i * 4), {static_cast<std::uint8_t>(i), 1, 2, 3});
    image.Add(CrcRecord(0x1000, 0x200, 0xABCD)).Add(EofRecord());
    ASSERT_TRUE(Load(image.Text()));
    // Part of the image is already on its way.
    ASSERT_TRUE(m_engine.BuildRequest(CMD_PROGRAM, 3, 5000));
    const Snapshot before = Take();

    m_chooser.SetPath(std::nullopt);
    EXPECT_FALSE(m_engine.LoadImage());
    // An empty error text is what tells a cancelled choice from a failed load, as LoadImage
    // returns false for both.
    EXPECT_TRUE(m_engine.LoadError().empty()) << m_engine.LoadError();
    ExpectSame(before, Take());
    EXPECT_TRUE(m_engine.m_image.IsOpen());

    // The image still streams on from where it was.
    m_engine.m_firstBatch = false;
    ASSERT_TRUE(m_engine.BuildRequest(CMD_PROGRAM, 3, 5000));
    // The flag is false only for the one call that continues the stream; with true a request
    // starts again from the first record.
    m_engine.m_firstBatch = true;
    const Bytes body = CurrentBody(m_engine).value();
    // The command byte is left out, since SplitRecords expects the first byte to be a record's
    // length.
    const auto second = SplitRecords(Bytes(body.begin() + 1, body.end()));
    ASSERT_TRUE(second.has_value());
    // The first request took 11 records: the two version records and nine data records. The second
    // must bring the other eight, down to the end-of-file record, with none lost or repeated by
    // the cancelled choice.
    const std::vector<Bytes> expected(image.Records().begin() + 11, image.Records().end());
    EXPECT_EQ(*second, expected);
    // And the CRC data are still the image's.
    ASSERT_TRUE(m_engine.BuildRequest(CMD_READ_CRC, 3, 5000));
    // After the command byte 04 come the start 0x1000 and the length 0x200 as four bytes each,
    // then the CRC 0xABCD, all low byte first.
    EXPECT_EQ(HexDump(*CurrentBody(m_engine)), "04 00 10 00 00 00 02 00 00 CD AB");
}

TEST_F(HexLoad, RefusedOrUnreadableFileLeavesNoImageLoaded)
{
    // Loaded a.hex, then chose b.hex with a fault: flashing now must not
    // quietly flash a.hex.
    HexText image;
    image.AddData(0, {1, 2, 3, 4}).Add(CrcRecord(0x1000, 0x200, 0xABCD)).Add(EofRecord());
    // Trailing blanks on a record are accepted elsewhere, so the length is the only fault of this
    // line. It stands after an end-of-file record, which shows that checking goes on past that
    // record.
    const std::string longLine = kGood + std::string(2000, ' ') + "\n";
    struct Failure {
        std::string name;
        std::string choice;
        const char* error;
    };
    std::vector<Failure> failures = {
        {"missing file", m_dir.File("missing.hex"), "Cannot open"},
        {"folder", m_dir.Path(), "folder"},
        {"refused file", m_dir.Write("refused.hex", kGood + "\nnot a record\n"), "Line 2"},
        {"line longer than any record", m_dir.Write("long.hex", kEof + "\n" + longLine), "Line 2: longer than"},
    };
    for (const SpecialFile& special : NonRegularFiles(m_dir))
        failures.push_back({special.name, special.path, "not a regular file"});
    // Each round first loads the good image again, so there is always one that the failed load has
    // to drop.
    for (const Failure& f : failures) {
        ASSERT_TRUE(Load(image.Text()));
        // Taken after the good load, which itself built a request. A failed load must not build
        // another one.
        const std::uint8_t commandBefore = m_engine.m_command;
        m_chooser.SetPath(f.choice);
        // A load that blocks (a FIFO opened for reading waits for a writer)
        // fails here instead of hanging the test.
        auto load = std::async(std::launch::async, [this] { return m_engine.LoadImage(); });
        if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << f.name << ": the load blocks";
            // Opens the way for the blocked thread to finish. Without it the wait below would
            // hang, and so would the destructor of a future made by std::async. The wait must end
            // before the next round, because the thread uses the same engine.
            ReleaseWaitingReader(f.choice);
            load.wait();
            continue;
        }
        EXPECT_FALSE(load.get()) << f.name;
        EXPECT_NE(m_engine.LoadError().find(f.error), std::string::npos) << f.name << ": " << m_engine.LoadError();
        EXPECT_FALSE(m_engine.m_image.IsOpen()) << f.name;
        EXPECT_FALSE(m_engine.m_image.HasCrcRecord()) << f.name;
        // 0xFFFF is the answer when no CRC record is loaded; the earlier image would give 0xABCD.
        EXPECT_EQ(m_engine.GetExpectedCrc(), 0xFFFF) << f.name;
        EXPECT_EQ(m_engine.m_command, commandBefore) << f.name << ": a request was built";
        EXPECT_FALSE(m_engine.BuildRequest(CMD_PROGRAM, 3, 5000)) << f.name << ": the earlier image still streams";
    }
}

TEST_F(HexLoad, WhatStreamsIsWhatWasChecked)
{
    // The file changes on disk after the load (two valid records appended,
    // a record rewritten): the stream serves the records as checked.
    HexText image;
    for (int i = 0; i < 14; ++i)
        image.AddData(static_cast<std::uint16_t>(i * 4), {static_cast<std::uint8_t>(i), 1, 2, 3});
    // The 14 records of 4 bytes make 0x38 data bytes, the length given in the CRC record.
    image.Add(CrcRecord(0x0, 0x38, 0x1234)).Add(EofRecord());
    ASSERT_TRUE(Load(image.Text()));
    {
        // The r+ mode keeps the content, so writing starts over the first line and leaves the rest
        // in place.
        std::FILE* f = std::fopen(m_dir.File("image.hex").c_str(), "r+");
        ASSERT_NE(f, nullptr);
        // Both records have 4 data bytes and so 19 characters. The new one covers the old one
        // exactly, and the line end and the lines after it stay intact.
        std::fputs(RecordLine(MakeRecord(0, 0, {9, 9, 9, 9})).c_str(), f);  // over the first line
        std::fseek(f, 0, SEEK_END);
        std::fputs((RecordLine(MakeRecord(0, 0x100, {7, 7})) + "\n" + RecordLine(MakeRecord(0, 0x200, {8})) + "\n").c_str(),
                   f);
        // Closing writes out the buffered text, so the file on disk has really changed before the
        // streaming begins.
        std::fclose(f);
    }
    std::vector<Bytes> streamed;
    // Only the first request starts at the first record; the others carry on from there. The loop
    // ends when BuildRequest returns false because no record is left.
    for (bool first = true;; first = false) {
        m_engine.m_firstBatch = first;
        const bool built = m_engine.BuildRequest(CMD_PROGRAM, 3, 5000);
        m_engine.m_firstBatch = true;
        if (!built)
            break;
        const Bytes body = CurrentBody(m_engine).value();
        const auto records = SplitRecords(Bytes(body.begin() + 1, body.end()));
        ASSERT_TRUE(records.has_value());
        streamed.insert(streamed.end(), records->begin(), records->end());
    }
    // Everything is streamed, the CRC and end-of-file records included, and nothing of what was
    // written to the file later.
    EXPECT_EQ(streamed, image.Records());
}

TEST_F(HexLoad, WithoutAChooserTheChoiceIsCancelled)
{
    // A separate engine, because SetUp has already given a chooser to the fixture's own.
    CFlashEngine engine;
    EXPECT_FALSE(engine.LoadImage());
    EXPECT_TRUE(engine.LoadError().empty());
    // Still 0, so no request was built.
    EXPECT_EQ(engine.m_command, 0);
}

namespace {

// Looks at a snapshot being taken: keeps the bytes shown and refuses the
// record of one line when asked to.
class ScanRecorder final : public IImageScanObserver {
public:
    void FileBytes(const char* data, std::size_t length) override { bytes.append(data, length); }
    std::string Record(long line, const std::uint8_t*, std::size_t) override
    {
        ++records;
        // A text that isn't empty refuses the record and becomes the error. Lines count from 1, so
        // the default refuseLine of 0 refuses nothing.
        return line == refuseLine ? "Line " + std::to_string(line) + ": refused here" : "";
    }
    std::string bytes;
    long records = 0;
    long refuseLine = 0;
};

// Reads until the image ends or `upTo` records are held. Stopping early leaves the image at the
// next record, so another call goes on from there.
std::vector<Bytes> ReadAll(CHexImage& image, std::size_t upTo = SIZE_MAX)
{
    std::vector<Bytes> records;
    std::uint8_t record[CHexImage::kMaxRecordBytes];
    while (records.size() < upTo) {
        const std::uint16_t n = image.ReadRecord(record, 2 * CHexImage::kMaxRecordBytes + 1);
        // A length of 0 marks the end, not an empty record: even a record without data has 5
        // bytes.
        if (n == 0)
            break;
        records.emplace_back(record, record + n);
    }
    return records;
}

}  // namespace

TEST_F(HexLoad, OneSnapshotServesEveryReaderFromItsOwnPosition)
{
    // Enough records that the copy spans several read blocks of a reader.
    HexText image;
    std::uint64_t dataBytes = 0;
    for (int i = 0; i < 6000; ++i) {
        // The cast lets the 16-bit address wrap: record 4096 is at address 0 again. The data byte
        // repeats every 256 records.
        image.AddData(static_cast<std::uint16_t>(i * 16), Bytes(16, static_cast<std::uint8_t>(i)));
        dataBytes += 16;
    }
    // The 3 data bytes after the CRC record are there to tell the two counts apart: the snapshot
    // counts 96000 data bytes, up to the CRC record, while a reader that goes to the end reads
    // 96003.
    image.Add(CrcRecord(0x0, 6000 * 16, 0x1234)).AddData(0xF000, {1, 2, 3}).Add(EofRecord());
    const std::string text = image.Text("\r\n");
    const std::string path = m_dir.Write("shared.hex", text);
    ScanRecorder recorder;
    std::string error;
    const auto snapshot = CImageSnapshot::TakeFile(path, &recorder, error);
    ASSERT_TRUE(snapshot) << error;
    // The observer saw exactly the file's bytes (what a digest must cover)
    // and every record.
    EXPECT_EQ(recorder.bytes, text);
    EXPECT_EQ(recorder.records, static_cast<long>(image.Records().size()));
    // The 6000 data records and the CRC record; the two records after it are in the snapshot but
    // not in this count.
    EXPECT_EQ(snapshot->Info().recordCount, 6001);  // through the CRC record
    EXPECT_EQ(snapshot->CountedDataBytes(), dataBytes);
    std::remove(path.c_str());  // the snapshot no longer needs the file

    CHexImage first;
    CHexImage second;
    first.UseSnapshot(snapshot, path);
    second.UseSnapshot(snapshot, path);
    // The reads are interleaved on purpose: 2500 records by the first image, 4000 by the second,
    // then the rest by the first. With a shared position the first image would miss the records
    // read by the second.
    auto a = ReadAll(first, 2500);
    const auto b = ReadAll(second, 4000);
    const auto restOfA = ReadAll(first);
    a.insert(a.end(), restOfA.begin(), restOfA.end());
    EXPECT_EQ(a, image.Records());
    EXPECT_EQ(b, std::vector<Bytes>(image.Records().begin(), image.Records().begin() + 4000));
    EXPECT_EQ(first.m_dataBytesRead, dataBytes + 3);
    EXPECT_EQ(first.m_recordsRead, static_cast<std::int32_t>(image.Records().size()));
    // Goes back from record 4000 to the start. The file is already removed, so the second pass can
    // only come from the snapshot.
    ASSERT_TRUE(second.Rewind());
    EXPECT_EQ(ReadAll(second), image.Records());
}

TEST_F(HexLoad, AnObserverCanRefuseARecord)
{
    HexText image;
    // All three records are valid, so only the observer can cause the refusal, and its text must
    // come back unchanged as the error.
    image.AddData(0, {1}).AddData(1, {2}).Add(EofRecord());
    ScanRecorder recorder;
    recorder.refuseLine = 2;
    std::string error;
    EXPECT_FALSE(CImageSnapshot::TakeFile(m_dir.Write("refused.hex", image.Text()), &recorder, error));
    EXPECT_EQ(error, "Line 2: refused here");
}
