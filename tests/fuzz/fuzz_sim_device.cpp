// The simulated bootloader fed arbitrary bytes. First the input as it is,
// as any local sender could put it on the simulator's socket; then the input
// cut into request bodies that are framed properly (CRC and stuffing), so
// that every command handler sees arbitrary payloads: program batches of any
// records, CRCs over any range, image identities, runs of the application.
//
// Input of the framed part: a sequence of [length low][length high][body],
// the body 1 + (length % kMaxBody) bytes long (shorter at the end of the
// input), its first byte the command.
#include "protocol/commands.h"
#include "protocol/frame_codec.h"
#include "sim/sim_device.h"
#include "tests/core/frame_check.h"
#include "tests/fuzz/fuzz_check.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

using vexlo_test::Bytes;

namespace {

// The longest body (CRC included) the device's 1000-byte receive area
// completes is 999 bytes: the largest loader batch is far below that.
constexpr std::size_t kMaxBody = 997;
// CRC answers over ranges up to this long are checked against a byte walk.
constexpr std::uint32_t kWalkedCrcLimit = 3 * sim::CSimFlash::kPageSize;

sim::SimOptions Options()
{
    sim::SimOptions options;
    options.answerDelayMs = 0;
    options.rebootMs = 0;
    return options;
}

std::uint32_t Le32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool IsAnsweredCommand(std::uint8_t command)
{
    return command == CMD_BOOT_INFO || command == CMD_ERASE || command == CMD_PROGRAM ||
           command == CMD_READ_CRC || command == CMD_APP_INFO || command == CMD_IMAGE_INFO;
}

// The bodies of what the device sent: every piece must be one whole frame
// with a good CRC (no fault switch is on) answering a known command.
std::vector<Bytes> Answers(sim::CSimDevice& device)
{
    std::vector<Bytes> bodies;
    for (const auto& piece : device.TakeOutput()) {
        const auto body = vexlo_test::Unframe(piece);
        FUZZ_CHECK(body.has_value());
        FUZZ_CHECK(IsAnsweredCommand((*body)[0]));
        bodies.push_back(*body);
    }
    return bodies;
}

std::uint16_t WalkedCrc(const sim::CSimFlash& flash, std::uint32_t start, std::uint32_t length)
{
    Bytes bytes(length);
    for (std::uint32_t i = 0; i < length; ++i)
        bytes[i] = flash.Read(start + i);
    return vexlo_test::ReferenceCrc16(bytes);
}

// What the device must answer to `body`, checked against what it did.
void CheckAnswer(sim::CSimDevice& device, const Bytes& body, const std::vector<Bytes>& answers)
{
    const std::uint8_t command = body[0];
    const std::size_t payloadLength = body.size() - 1;
    const std::uint8_t* payload = body.data() + 1;
    switch (command) {
    case CMD_BOOT_INFO:
        FUZZ_CHECK(answers.size() == 1 && answers[0] == (Bytes{CMD_BOOT_INFO, 1, 7}));
        break;
    case CMD_ERASE:
        FUZZ_CHECK(answers.size() == 1 && answers[0] == Bytes{CMD_ERASE});
        FUZZ_CHECK(device.FlashCopy().WrittenRuns().empty());
        break;
    case CMD_PROGRAM:
        FUZZ_CHECK(answers.size() == 1 && answers[0] == Bytes{CMD_PROGRAM});
        break;
    case CMD_READ_CRC: {
        if (payloadLength < 8) {
            FUZZ_CHECK(answers.empty());
            break;
        }
        FUZZ_CHECK(answers.size() == 1 && answers[0].size() == 3 && answers[0][0] == CMD_READ_CRC);
        const std::uint32_t start = Le32(payload);
        const std::uint32_t length = Le32(payload + 4);
        if (length <= kWalkedCrcLimit) {
            const std::uint16_t crc = WalkedCrc(device.FlashCopy(), start, length);
            FUZZ_CHECK(answers[0][1] == static_cast<std::uint8_t>(crc) && answers[0][2] == (crc >> 8));
        }
        break;
    }
    case CMD_APP_INFO: {
        FUZZ_CHECK(answers.size() == 1 && answers[0].size() == 9);
        const sim::CSimFlash flash = device.FlashCopy();
        const std::uint32_t fields[8] = {0, 1, 4, 5, 8, 9, 12, 13};
        for (int i = 0; i < 8; ++i)
            FUZZ_CHECK(answers[0][1 + i] == flash.Read(sim::kVersionRecordAddress + fields[i]));
        break;
    }
    case CMD_IMAGE_INFO:
        FUZZ_CHECK(answers.size() == 1 && answers[0] == Bytes{CMD_IMAGE_INFO});
        if (payloadLength >= 4)
            FUZZ_CHECK(device.LastImageInfo() == Le32(payload));
        break;
    default:  // CMD_RUN_APP and unknown commands: no answer
        FUZZ_CHECK(answers.empty());
        break;
    }
}

void FeedRaw(const std::uint8_t* data, std::size_t size)
{
    sim::CSimDevice device(Options());
    device.Receive(data, size);
    Answers(device);
}

void FeedFramed(const std::uint8_t* data, std::size_t size)
{
    sim::CSimDevice device(Options());
    std::size_t at = 0;
    while (at + 2 < size) {
        const std::size_t wanted = 1 + (static_cast<std::size_t>(data[at] | (data[at + 1] << 8)) % kMaxBody);
        at += 2;
        const std::size_t n = std::min(wanted, size - at);
        const Bytes body(data + at, data + at + n);
        at += n;

        std::uint8_t request[kMaxBody + 2];
        std::uint8_t frame[2 * (kMaxBody + 2) + 2];
        std::copy(body.begin(), body.end(), request);
        const std::uint16_t frameLength = protocol::EncodeFrame(request, static_cast<std::uint16_t>(n), frame);
        device.Receive(frame, frameLength);
        CheckAnswer(device, body, Answers(device));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FeedRaw(data, size);
    FeedFramed(data, size);
    return 0;
}
