// Real Intel HEX files made by objcopy and srec_cat: loaded, scanned and
// streamed through the request builder record for record as the tool wrote them.
#include "protocol/flash_engine.h"
#include "tests/core/engine_probe.h"
#include "tests/core/test_support.h"

#include <gtest/gtest.h>

#include <random>

using namespace vexlo_test;

namespace {

// Pairs a temporary directory for the tools' files with one engine, whose image is loaded by Load
// and read back through StreamedRecords. A test may load several files in turn into the same
// engine.
class HexTools : public ::testing::Test {
protected:
    std::string WriteRandomBinary(const std::string& name, std::size_t size, unsigned seed)
    {
        // The standard fixes the sequence mt19937 gives for a seed, so each run and each platform
        // gets the same bytes.
        std::mt19937 rng(seed);
        std::string data(size, '\0');
        for (auto& c : data)
            c = static_cast<char>(rng() & 0xFF);
        return m_dir.Write(name, data);
    }

    // The arguments go to a shell as one string, so callers must pass each path through
    // ShellQuote. Failures are EXPECTs because ASSERT cannot be used in a function that returns a
    // value; the test goes on with whatever the tool left behind.
    std::string Run(const std::string& tool, const std::string& arguments)
    {
        EXPECT_FALSE(tool.empty()) << "tool not found when the build was configured";
        const ToolResult r = RunTool(ShellQuote(tool) + " " + arguments);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return r.output;
    }

    // Every record the engine sends for the loaded image, in order.
    std::vector<Bytes> StreamedRecords()
    {
        std::vector<Bytes> records;
        // True for the first request only, then false so that the following requests continue the
        // stream. It is set back to true at the end, so a second call after another Load starts
        // the same way.
        m_engine.m_firstBatch = true;
        while (m_engine.BuildRequest(CMD_PROGRAM, 3, 2000)) {
            m_engine.m_firstBatch = false;
            EXPECT_LE(m_engine.m_frameLength, CFlashEngine::kAreaSize);
            const auto body = CurrentBody(m_engine);
            if (!body) {
                ADD_FAILURE() << "a batch frame does not decode";
                break;
            }
            // The body's first byte stands before the records and is left out; what remains must
            // split into whole records, as a record cut between two batches would fail here.
            const auto batch = SplitRecords(Bytes(body->begin() + 1, body->end()));
            if (!batch) {
                ADD_FAILURE() << "a batch does not end on a record boundary";
                break;
            }
            records.insert(records.end(), batch->begin(), batch->end());
        }
        m_engine.m_firstBatch = true;
        return records;
    }

    // Reports the loader's own error text here, and returns the result so that the test can stop
    // with ASSERT_TRUE.
    bool Load(const std::string& path)
    {
        const bool ok = m_engine.m_image.ScanFile(path);
        EXPECT_TRUE(ok) << m_engine.m_image.LastError();
        return ok;
    }

    TempDir m_dir;
    CFlashEngine m_engine;
};

std::size_t CountRecordsOfType(const std::vector<Bytes>& records, std::uint8_t type)
{
    std::size_t n = 0;
    // The type is the fourth byte, so shorter records are passed over; the comparison adds 1 or 0.
    for (const Bytes& r : records)
        n += r.size() > 3 && r[3] == type;
    return n;
}

}  // namespace

TEST_F(HexTools, ObjcopyImageWithCrLfLines)
{
    const std::string bin = WriteRandomBinary("app.bin", 3000, 11);
    const std::string hex = m_dir.File("app.hex");
    Run(ObjcopyPath(), "-I binary -O ihex " + ShellQuote(bin) + " " + ShellQuote(hex));
    const std::string text = ReadFile(hex);
    // The CR LF ends are the point of this test: with plain LF it would still pass without
    // covering them.
    ASSERT_NE(text.find("\r\n"), std::string::npos) << "objcopy no longer writes CR LF line ends";

    ASSERT_TRUE(Load(hex));
    const std::vector<Bytes> fileRecords = RecordsOfHexText(text);
    // Without a CRC record the count runs to the end of the file, so it equals the number of all
    // records, the end-of-file record included.
    EXPECT_EQ(m_engine.m_image.m_info.recordCount, static_cast<std::int32_t>(fileRecords.size()));
    EXPECT_EQ(m_engine.m_image.m_info.expectedCrc, 0xFFFF);
    EXPECT_EQ(StreamedRecords(), fileRecords);

    // The data records carry the binary, byte for byte.
    std::string data;
    // Cuts the four header bytes and the checksum from each data record. The pieces are joined in
    // file order, offsets ignored, which works because the binary is written from start to end.
    for (const Bytes& r : fileRecords)
        if (r[3] == 0)
            data.append(r.begin() + 4, r.end() - 1);
    EXPECT_EQ(data, ReadFile(bin));
}

TEST_F(HexTools, SrecCatSegmentedAndLinearAddressRecords)
{
    const std::string bin = WriteRandomBinary("app.bin", 700, 12);
    struct Case {
        const char* name;
        const char* options;
        std::uint8_t addressType;  // extended address record the tool must write
        std::uint8_t startType;    // start address record
    };
    const Case cases[] = {
        {"segmented", "--address-length=3 -execution-start-address=0x1000", 2, 3},
        {"linear", "-execution-start-address=0x12345678", 4, 5},
    };
    for (const Case& c : cases) {
        const std::string hex = m_dir.File(std::string(c.name) + ".hex");
        // The 700 bytes fill 0x1FF80 to 0x2023B: beyond what a 16-bit offset reaches, and across
        // 0x20000 after 128 bytes, so the file cannot do without extended address records.
        Run(SrecCatPath(), ShellQuote(bin) + " -binary -offset 0x1FF80 -o " + ShellQuote(hex) + " -intel " + c.options);
        const std::vector<Bytes> fileRecords = RecordsOfHexText(ReadFile(hex));
        // Makes sure the tool really wrote the record types this case is about before the streams
        // are compared.
        ASSERT_GE(CountRecordsOfType(fileRecords, c.addressType), 1u) << c.name;
        ASSERT_EQ(CountRecordsOfType(fileRecords, c.startType), 1u) << c.name;
        ASSERT_TRUE(Load(hex)) << c.name;
        EXPECT_EQ(StreamedRecords(), fileRecords) << c.name;
    }
}

TEST_F(HexTools, SrecCatLongestRecordsWithCrcRecordBehindThem)
{
    // 255 data bytes a line (521 characters); the CRC record follows them,
    // computed by srec_cat over the data.
    const std::size_t size = 2000;
    const std::string bin = WriteRandomBinary("app.bin", size, 13);
    const std::string hex = m_dir.File("long.hex");
    Run(SrecCatPath(), ShellQuote(bin) + " -binary -o " + ShellQuote(hex) + " -intel -obs=255");
    const std::string crcFile = m_dir.File("crc.bin");
    const std::string n = std::to_string(size);
    // The CRC over bytes 0 to 1999 is placed low byte first at address 2000; the crop keeps only
    // addresses 2000 and 2001, and the negative offset moves them to 0, so the binary output is
    // exactly those two bytes.
    Run(SrecCatPath(), ShellQuote(bin) + " -binary -crc16-l-e " + n + " -xmodem -crop " + n + " " +
                           std::to_string(size + 2) + " -offset -" + n + " -o " + ShellQuote(crcFile) + " -binary");
    const std::string crc = ReadFile(crcFile);
    ASSERT_EQ(crc.size(), 2u);
    // Each char goes through uint8_t first: where char is signed, a byte of 0x80 or more would
    // otherwise set the upper bits of the result.
    const std::uint16_t expected =
        static_cast<std::uint16_t>(static_cast<std::uint8_t>(crc[0]) | (static_cast<std::uint8_t>(crc[1]) << 8));

    // Put the CRC record in front of the end-of-file record.
    std::string text = ReadFile(hex);
    const std::size_t eof = text.find(":00000001FF");
    ASSERT_NE(eof, std::string::npos);
    text.insert(eof, RecordLine(CrcRecord(0, size, expected)) + "\n");
    const std::string withCrc = m_dir.Write("long-crc.hex", text);

    ASSERT_TRUE(Load(withCrc));
    const std::vector<Bytes> fileRecords = RecordsOfHexText(text);
    ASSERT_EQ(fileRecords.at(1).size(), 260u) << "srec_cat did not write 255-byte records";
    EXPECT_EQ(m_engine.m_image.m_info.crcStart, 0u);
    EXPECT_EQ(m_engine.m_image.m_info.crcLength, size);
    EXPECT_EQ(m_engine.m_image.m_info.expectedCrc, expected);
    EXPECT_EQ(m_engine.GetExpectedCrc(), expected);
    // The count ends with the CRC record, so only the end-of-file record behind it is left out;
    // the stream below still has to carry it.
    EXPECT_EQ(m_engine.m_image.m_info.recordCount, static_cast<std::int32_t>(fileRecords.size() - 1));
    EXPECT_EQ(StreamedRecords(), fileRecords);
}
