// The engine's receive path fed arbitrary link reads: decoding, dropping the
// frames that do not answer the current request, taking the answer,
// building the follow-up request and posting to the notification target.
//
// Input: byte 0 picks the current request (CMD_BOOT_INFO + byte % 7), which
// is built and sent. Then events, each opened by one byte E:
//   E <= 245   a link read of the next E bytes (fewer at the end of the input)
//   246..250   a transmit step (the built follow-up goes out)
//   251..255   the time-out of the last send passes: a transmit step (a
//              repeat, or the give-up) and a receive step with an empty read
#include "platform/tick.h"
#include "protocol/flash_engine.h"
#include "tests/core/hex_writer.h"
#include "tests/core/notification_recorder.h"
#include "tests/core/temp_dir.h"
#include "tests/fuzz/fuzz_check.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

using vexlo_test::Bytes;

namespace {

constexpr std::uint16_t kTries = 3;
// Long enough that no time-out passes on its own while an input runs: the
// input decides when one does.
constexpr std::uint16_t kTimeoutMs = 60000;
// The longest payload a taken frame can carry: its body (command byte,
// payload, CRC) is at most kRxLimit - 1 bytes, since a byte stored at the
// last position moves the store back to 0 before an EOT can close the frame.
constexpr std::size_t kMaxPayload = protocol::kRxLimit - 1 - 3;

bool IsReportedCommand(std::uint8_t command)
{
    return command == CMD_BOOT_INFO || command == CMD_ERASE || command == CMD_PROGRAM ||
           command == CMD_READ_CRC || command == CMD_APP_INFO;
}

// An image of 15 data records, so that a programming answer has a second
// batch to build, with a version and a CRC record.
std::string ImagePath()
{
    static const vexlo_test::TempDir dir;
    vexlo_test::HexText hex;
    for (std::uint16_t i = 0; i < 15; ++i)
        hex.AddData(static_cast<std::uint16_t>(0x4000 + 16 * i), Bytes(16, static_cast<std::uint8_t>(i)));
    hex.Add(vexlo_test::VersionMarkerRecord())
        .Add(vexlo_test::VersionRecord(1, 2, 3, 4, 0x1234))
        .Add(vexlo_test::CrcRecord(0x4000, 240, 0xBEEF))
        .Add(vexlo_test::EofRecord());
    static const std::string path = dir.Write("image.hex", hex.Text("\r\n"));
    return path;
}

// One engine for every input, its image scanned once: a scan per input
// would cost more than the rest of the input. ResetTransaction clears all
// that an input leaves behind (the first batch rewinds the image), so each
// input starts from the same state and a finding replays alone.
CFlashEngine& Engine()
{
    static CFlashEngine engine;
    static const bool scanned = engine.m_image.ScanFile(ImagePath());
    FUZZ_CHECK(scanned);
    return engine;
}

// One link read through the receive path, and what it may have posted: at
// most the answer to the request that was current and awaiting.
void Read(CFlashEngine& engine, vexlo_test::NotificationRecorder& posts, const std::uint8_t* data,
          std::uint16_t count)
{
    const std::uint8_t current = engine.m_command;
    const bool awaiting = engine.m_txState == CFlashEngine::TX_AWAITING || engine.m_noResponse;
    const std::size_t before = posts.Count();
    engine.ReceiveBytes(data, count);
    FUZZ_CHECK(engine.m_rxIndex <= protocol::kRxLimit);
    const auto all = posts.All();
    FUZZ_CHECK(all.size() <= before + 1);
    if (all.size() == before + 1) {
        const auto& post = all.back();
        FUZZ_CHECK(awaiting);
        FUZZ_CHECK(post.message == platform::WM_BOOT_RESPONSE);
        FUZZ_CHECK(post.wParam == current);
        FUZZ_CHECK(post.payload.size() <= kMaxPayload);
    }
}

// The last send's time-out passes: a repeat, or a give-up reported once.
void TimeOut(CFlashEngine& engine, vexlo_test::NotificationRecorder& posts)
{
    engine.m_deadline = platform::GetTickCount() - 1;
    engine.TransmitStep();
    const bool gaveUp = engine.m_noResponse;
    const std::uint8_t current = engine.m_command;
    const std::size_t before = posts.Count();
    engine.ReceiveStep();  // no link is open: its read gives nothing
    const auto all = posts.All();
    if (gaveUp && IsReportedCommand(current)) {
        FUZZ_CHECK(all.size() == before + 1);
        FUZZ_CHECK(all.back().message == platform::WM_BOOT_NORESPONSE && all.back().wParam == current);
    } else {
        FUZZ_CHECK(all.size() == before);
    }
    FUZZ_CHECK(!engine.m_noResponse);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    vexlo_test::NotificationRecorder posts;
    CFlashEngine& engine = Engine();
    engine.ResetTransaction();
    engine.m_notifyWnd = &posts;
    const auto command = static_cast<std::uint8_t>(CMD_BOOT_INFO + data[0] % 7);
    engine.BuildRequest(command, kTries, kTimeoutMs);
    engine.TransmitStep();

    std::size_t at = 1;
    while (at < size) {
        const std::uint8_t event = data[at++];
        if (event <= CFlashEngine::kReadAsk) {
            const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(event, size - at));
            Read(engine, posts, data + at, n);
            at += n;
        } else if (event <= 250) {
            engine.TransmitStep();
        } else {
            TimeOut(engine, posts);
        }
    }
    engine.m_notifyWnd = nullptr;
    return 0;
}
