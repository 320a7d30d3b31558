// The image check and scan on any file, then every programming batch built
// from an accepted image, as the worker builds them answer after answer.
// Every frame must fit the 1000-byte areas and carry exactly the request
// body; the batches together must serve the file's records once each, in
// file order (read back with the tests' own HEX reader); the CRC and
// identity requests must carry what the scan found.
#include "protocol/flash_engine.h"
#include "tests/core/frame_check.h"
#include "tests/core/hex_writer.h"
#include "tests/core/temp_dir.h"
#include "tests/fuzz/fuzz_check.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using vexlo_test::Bytes;

namespace {

constexpr std::uint16_t kTries = 3;
constexpr std::uint16_t kTimeoutMs = 2000;

// The body of the engine's current frame, which must be one whole frame
// with a good CRC, fit both areas, and hold what the request area holds.
Bytes CurrentBody(const CFlashEngine& engine)
{
    FUZZ_CHECK(engine.m_frameLength <= CFlashEngine::kAreaSize);
    const auto body = vexlo_test::Unframe(Bytes(engine.m_frame, engine.m_frame + engine.m_frameLength));
    FUZZ_CHECK(body.has_value());
    FUZZ_CHECK(body->size() + 2 <= CFlashEngine::kAreaSize);
    FUZZ_CHECK(std::equal(body->begin(), body->end(), engine.m_request));
    return *body;
}

Bytes Le32(std::uint32_t v)
{
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

void CheckBatches(CFlashEngine& engine, const std::vector<Bytes>& fileRecords)
{
    std::vector<Bytes> served;
    bool built = engine.BuildRequest(CMD_PROGRAM, kTries, kTimeoutMs);
    engine.m_firstBatch = false;
    // Every batch serves at least one record, so this many batches at most.
    for (std::size_t batches = 0; built; ++batches) {
        FUZZ_CHECK(batches < fileRecords.size());
        const Bytes body = CurrentBody(engine);
        FUZZ_CHECK(body[0] == CMD_PROGRAM);
        const auto records = vexlo_test::SplitRecords(Bytes(body.begin() + 1, body.end()));
        FUZZ_CHECK(records.has_value());
        FUZZ_CHECK(!records->empty() && records->size() <= static_cast<std::size_t>(CFlashEngine::kRecordsPerBatch));
        served.insert(served.end(), records->begin(), records->end());
        built = engine.BuildRequest(CMD_PROGRAM, kTries, kTimeoutMs);
    }
    FUZZ_CHECK(served == fileRecords);
}

void CheckCrcAndIdentity(CFlashEngine& engine)
{
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::uint16_t crc = 0;
    engine.m_image.GetCrcData(start, length, crc);
    FUZZ_CHECK(engine.BuildRequest(CMD_READ_CRC, kTries, kTimeoutMs));
    Bytes expected{CMD_READ_CRC};
    for (const Bytes& part : {Le32(start), Le32(length)})
        expected.insert(expected.end(), part.begin(), part.end());
    expected.push_back(static_cast<std::uint8_t>(crc));
    expected.push_back(static_cast<std::uint8_t>(crc >> 8));
    FUZZ_CHECK(CurrentBody(engine) == expected);

    FUZZ_CHECK(engine.BuildRequest(CMD_IMAGE_INFO, kTries, kTimeoutMs));
    const Bytes identity = CurrentBody(engine);
    FUZZ_CHECK(identity.size() == 5 && identity[0] == CMD_IMAGE_INFO);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const vexlo_test::TempDir dir;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string path = dir.Write("image.hex", text);

    CFlashEngine engine;
    if (!engine.m_image.ScanFile(path))
        return 0;
    CheckBatches(engine, vexlo_test::RecordsOfHexText(text));
    CheckCrcAndIdentity(engine);
    return 0;
}
