// Programming batches: every record of the image goes once, whole and in
// file order, in batches of 1 to 11 records whose request and worst-case
// frame stay within 1000 bytes; blank lines never end the run.
#include "protocol/flash_engine.h"
#include "tests/core/engine_probe.h"
#include "tests/core/test_support.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>

using namespace vexlo_test;

namespace {

constexpr std::size_t kArea = 1000;

// Runs a whole programming run as the engine does on each answer: the first
// batch rewinds, the later ones go on where the last one stopped. Checks
// every frame on the way and returns the records of each batch.
std::vector<std::vector<Bytes>> StreamAllBatches(CFlashEngine& engine, std::size_t maxBatches = 10000)
{
    std::vector<std::vector<Bytes>> batches;
    engine.m_firstBatch = true;
    while (batches.size() < maxBatches && engine.BuildRequest(CMD_PROGRAM, 3, 2000)) {
        engine.m_firstBatch = false;
        EXPECT_LE(engine.m_frameLength, kArea);
        const auto body = CurrentBody(engine);
        if (!body) {
            ADD_FAILURE() << "batch " << batches.size() << " is not a good frame";
            break;
        }
        EXPECT_EQ(body->at(0), CMD_PROGRAM);
        EXPECT_LE(body->size() + 2, kArea);
        // The request area holds the same body.
        EXPECT_EQ(Bytes(engine.m_request, engine.m_request + body->size()), *body);
        const auto records = SplitRecords(Bytes(body->begin() + 1, body->end()));
        if (!records) {
            ADD_FAILURE() << "batch " << batches.size() << " does not end on a record boundary";
            break;
        }
        batches.push_back(*records);
    }
    engine.m_firstBatch = true;
    return batches;
}

std::vector<std::size_t> BatchSizes(const std::vector<std::vector<Bytes>>& batches)
{
    std::vector<std::size_t> sizes;
    for (const auto& b : batches)
        sizes.push_back(b.size());
    return sizes;
}

std::vector<Bytes> Flatten(const std::vector<std::vector<Bytes>>& batches)
{
    std::vector<Bytes> all;
    for (const auto& b : batches)
        all.insert(all.end(), b.begin(), b.end());
    return all;
}

HexText DataRecords(int count, std::size_t dataBytes = 16)
{
    HexText hex;
    for (int i = 0; i < count; ++i) {
        Bytes data(dataBytes);
        for (std::size_t k = 0; k < dataBytes; ++k)
            data[k] = static_cast<std::uint8_t>(i * 31 + k);
        hex.AddData(static_cast<std::uint16_t>(i * dataBytes), data);
    }
    return hex;
}

// Data made only of the bytes that need escaping, so the frame doubles.
Bytes WorstCaseData(std::size_t size, std::size_t salt)
{
    static const std::uint8_t kControl[] = {0x01, 0x04, 0x10};
    Bytes data(size);
    for (std::size_t k = 0; k < size; ++k)
        data[k] = kControl[(k + salt) % 3];
    return data;
}

class ProgramBatches : public ::testing::Test {
protected:
    void Load(const std::string& text)
    {
        const std::string path = m_dir.Write("image.hex", text);
        ASSERT_TRUE(m_engine.m_image.ScanFile(path)) << m_engine.m_image.LastError();
    }

    TempDir m_dir;
    CFlashEngine m_engine;
};

// Checks the batching rules for the records of `hex` streamed by the engine.
void ExpectWholeOrderedMaximalBatches(const HexText& hex, const std::vector<std::vector<Bytes>>& batches)
{
    EXPECT_EQ(Flatten(batches), hex.Records()) << "records lost, repeated, cut or out of order";
    for (std::size_t i = 0; i < batches.size(); ++i) {
        ASSERT_GE(batches[i].size(), 1u);
        ASSERT_LE(batches[i].size(), 11u);
        if (i + 1 == batches.size() || batches[i].size() == 11)
            continue;
        // A batch is cut short only when the next record would not fit:
        // body with CRC within the area, and escaped twice over, too.
        std::size_t body = 1 + 2;
        for (const Bytes& r : batches[i])
            body += r.size();
        body += batches[i + 1].front().size();
        EXPECT_TRUE(body > kArea || 2 * body + 2 > kArea)
            << "batch " << i << " of " << batches[i].size() << " records was cut although the next record fits";
    }
}

}  // namespace

TEST_F(ProgramBatches, TwentyFiveRecordsGoAsElevenElevenThree)
{
    for (bool finalLineEnd : {true, false}) {
        const HexText hex = DataRecords(25);
        Load(hex.Text("\n", finalLineEnd));
        const auto batches = StreamAllBatches(m_engine);
        EXPECT_EQ(BatchSizes(batches), (std::vector<std::size_t>{11, 11, 3})) << "final line end " << finalLineEnd;
        EXPECT_EQ(Flatten(batches), hex.Records());
        // The run is over: the next follow-up build is refused.
        m_engine.m_firstBatch = false;
        EXPECT_FALSE(m_engine.BuildRequest(CMD_PROGRAM, 3, 2000));
        EXPECT_EQ(m_engine.m_frameLength, 0);
        m_engine.m_firstBatch = true;
    }
}

TEST_F(ProgramBatches, ElevenRecordsGoInOneBatch)
{
    const HexText hex = DataRecords(11);
    Load(hex.Text("\r\n"));
    const auto batches = StreamAllBatches(m_engine);
    EXPECT_EQ(BatchSizes(batches), (std::vector<std::size_t>{11}));
    EXPECT_EQ(Flatten(batches), hex.Records());
}

TEST_F(ProgramBatches, ProgressCountsRecordsReadOutOfTheImage)
{
    HexText hex = DataRecords(20);
    hex.Add(CrcRecord(0, 320, 0x1234)).Add(EofRecord());  // the EOF record is past the count
    Load(hex.Text());
    ASSERT_TRUE(m_engine.BuildRequest(CMD_PROGRAM, 3, 2000));
    int done = 0;
    int total = 0;
    m_engine.GetProgress(done, total);
    EXPECT_EQ(done, 11);
    EXPECT_EQ(total, 21);
    const auto rest = StreamAllBatches(m_engine);
    m_engine.GetProgress(done, total);
    EXPECT_EQ(done, 22);
    EXPECT_EQ(total, 21);
}

TEST_F(ProgramBatches, NewRunStartsAgainAtTheFirstRecord)
{
    const HexText hex = DataRecords(15);
    Load(hex.Text());
    const auto completed = StreamAllBatches(m_engine);
    ASSERT_EQ(BatchSizes(completed), (std::vector<std::size_t>{11, 4}));

    // After a completed run, and after one stopped after its first batch.
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(m_engine.BuildRequest(CMD_PROGRAM, 3, 5000));
        const Bytes body = CurrentBody(m_engine).value();
        const auto first = SplitRecords(Bytes(body.begin() + 1, body.end()));
        ASSERT_TRUE(first.has_value());
        ASSERT_EQ(first->size(), 11u);
        EXPECT_EQ(first->front(), hex.Records().front()) << "run " << run;
    }
}

TEST_F(ProgramBatches, BlankLinesAreSkippedWhereverTheyStand)
{
    HexText hex;
    hex.AddLine("");
    hex.AddLine(" \t");
    for (int i = 0; i < 11; ++i)
        hex.AddData(static_cast<std::uint16_t>(i * 2), {static_cast<std::uint8_t>(i), 0x55});
    hex.AddLine("");  // first line of the second batch
    hex.AddData(0x100, {1});
    hex.AddLine("\t \r");
    hex.AddData(0x101, {2});
    hex.AddLine("");
    hex.AddData(0x102, {3});
    hex.Add(EofRecord());
    hex.AddLine("");
    hex.AddLine("   ");
    Load(hex.Text());
    const auto batches = StreamAllBatches(m_engine);
    EXPECT_EQ(BatchSizes(batches), (std::vector<std::size_t>{11, 4}));
    EXPECT_EQ(Flatten(batches), hex.Records());
}

TEST_F(ProgramBatches, LongestRecordsWithWorstCaseEscapingGoOneByOne)
{
    HexText hex;
    // 255 data bytes of SOH/EOT/DLE at offsets that need escaping as well.
    for (std::size_t i = 0; i < 9; ++i)
        hex.AddData(static_cast<std::uint16_t>(0x0101 * (i % 2 ? 0x10 : 0x04)), WorstCaseData(255, i));
    hex.Add(EofRecord());
    Load(hex.Text("\r\n"));
    const auto batches = StreamAllBatches(m_engine);
    // Two records of 260 bytes would need 523 body bytes; 499 is the most
    // whose escaped frame always fits. The EOF record joins the last one.
    EXPECT_EQ(BatchSizes(batches), (std::vector<std::size_t>{1, 1, 1, 1, 1, 1, 1, 1, 2}));
    ExpectWholeOrderedMaximalBatches(hex, batches);
}

TEST_F(ProgramBatches, MixedRecordSizesFillBatchesAndHoldOverTheRecordThatDoesNotFit)
{
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> size(0, 255);
    std::uniform_int_distribution<int> shortSize(0, 24);
    HexText hex;
    for (std::size_t i = 0; i < 300; ++i) {
        // Mostly short records with long ones among them, so that batches
        // are cut at every kind of place.
        const std::size_t n = static_cast<std::size_t>(i % 4 == 0 ? size(rng) : shortSize(rng));
        hex.AddData(static_cast<std::uint16_t>(i * 0x101), WorstCaseData(n, i));
    }
    hex.Add(EofRecord());
    Load(hex.Text());
    const auto batches = StreamAllBatches(m_engine);
    ExpectWholeOrderedMaximalBatches(hex, batches);
}

TEST_F(ProgramBatches, RecordSizesAroundTheFortyByteBound)
{
    struct Case {
        std::size_t dataBytes;
        std::size_t perBatch;  // records in every full batch
    };
    // 11 records of 40 data bytes are 498 body bytes: the largest size for
    // which 11 always fit. With 41 data bytes only 10 do.
    for (const Case c : {Case{16, 11}, Case{40, 11}, Case{41, 10}, Case{100, 4}}) {
        HexText hex;
        for (std::size_t i = 0; i < 23; ++i)
            hex.AddData(static_cast<std::uint16_t>(i), WorstCaseData(c.dataBytes, i));
        Load(hex.Text());
        const auto batches = StreamAllBatches(m_engine);
        ASSERT_FALSE(batches.empty());
        for (std::size_t i = 0; i + 1 < batches.size(); ++i)
            EXPECT_EQ(batches[i].size(), c.perBatch) << c.dataBytes << " data bytes, batch " << i;
        ExpectWholeOrderedMaximalBatches(hex, batches);
    }
}

TEST_F(ProgramBatches, FileChangedOnDiskAfterLoadingCannotOverrunTheRecordArea)
{
    // The file stays open after loading and is read again when programming,
    // so its lines may no longer be the ones that were checked.
    const std::string path = m_dir.Write("image.hex", DataRecords(3).Text());
    ASSERT_TRUE(m_engine.m_image.ScanFile(path));
    std::string longLine = ":FF";
    for (int i = 0; i < 490; ++i)
        longLine += "10";
    m_dir.Write("image.hex", longLine + "\n" + RecordLine(MakeRecord(0, 0, {1, 2})) + "\n");

    const auto batches = StreamAllBatches(m_engine, 10);
    ASSERT_FALSE(batches.empty());
    for (const auto& batch : batches)
        for (const Bytes& r : batch)
            EXPECT_LE(r.size(), CHexImage::kMaxRecordBytes);
}
