// The wire model's arithmetic and the ledger that books a link: frame
// boundaries of a full-speed bus, byte times of a serial line, the device
// time of a request, and the bound summed from exactly what was sent.
#include "protocol/commands.h"
#include "sim/wire_ledger.h"
#include "sim/wire_model.h"
#include "tests/core/frame_check.h"

#include <gtest/gtest.h>

namespace {

using vexlo_test::Bytes;
using vexlo_test::MakeFrame;
using vexlo_test::MakeRecord;

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(UsbFrameClock, TransfersGoInTheFrameAtOrAfterTheirRequestAnswersInTheFrameAfter)
{
    constexpr std::int64_t origin = 5'000'000'000;
    const sim::CUsbFrameClock clock(origin);
    struct Case {
        std::int64_t at;
        std::int64_t atOrAfter;
        std::int64_t after;
    };
    const Case cases[] = {
        {origin, 0, 1},                              // exactly on a frame start
        {origin + 1, 1, 1},                          // just past it
        {origin + sim::kUsbFrameNs - 1, 1, 1},       // just before the next
        {origin + 3 * sim::kUsbFrameNs, 3, 4},       // a later frame start
        {origin - 1, 0, 0},                          // before the origin
        {origin - sim::kUsbFrameNs - 1, -1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clock.FirstFrameAtOrAfter(c.at), c.atOrAfter) << c.at - origin;
        EXPECT_EQ(clock.FirstFrameAfter(c.at), c.after) << c.at - origin;
        EXPECT_GE(clock.FrameStart(c.atOrAfter), c.at);
        EXPECT_GT(clock.FrameStart(c.after), c.at);
    }
}

TEST(SerialByteTime, TenBitTimesPerByte)
{
    EXPECT_EQ(sim::SerialByteNs(115200), 86806);  // 86805.6 ns, rounded
    EXPECT_EQ(sim::SerialByteNs(57600), 173611);
    EXPECT_EQ(sim::SerialByteNs(9600), 1041667);
    EXPECT_EQ(sim::SerialByteNs(0), 0);
}

TEST(DeviceTime, EraseAndProgrammedDataBytesCostTheRestIsFree)
{
    sim::DeviceTime time;
    time.perProgrammedByteNs = 1000;
    time.perBatchUs = 300;
    time.eraseMs = 700;
    // Only the data bytes of type 00 records are programmed.
    const Bytes program = Concat({{CMD_PROGRAM}, MakeRecord(0x04, 0, {0x00, 0x10}), MakeRecord(0x00, 0, Bytes(16, 0xAB)),
                                  MakeRecord(0x00, 16, Bytes(7, 0xCD)), MakeRecord(0xFA, 0, Bytes(10, 0)), {0x12, 0x34}});
    EXPECT_EQ(sim::DeviceTimeNs(time, program.data(), program.size()), 300'000 + 23 * 1000);
    const Bytes erase = {CMD_ERASE, 0x42, 0x20};
    EXPECT_EQ(sim::DeviceTimeNs(time, erase.data(), erase.size()), 700'000'000);
    for (const std::uint8_t command : {CMD_BOOT_INFO, CMD_READ_CRC, CMD_APP_INFO, CMD_IMAGE_INFO}) {
        const Bytes body = {command, 0, 0};
        EXPECT_EQ(sim::DeviceTimeNs(time, body.data(), body.size()), 0) << int(command);
    }
    EXPECT_EQ(sim::DeviceTimeNs(sim::DeviceTime{}, program.data(), program.size()), 0);
}

TEST(WireLedger, BooksEachFrameWithItsUnitsAndTheProgrammingWindow)
{
    sim::DeviceTime time;
    time.perBatchUs = 50;
    sim::CWireLedger ledger(time);
    const std::int64_t unit = sim::kUsbFrameNs;

    // A boot info request and its answer: not part of the programming run.
    const Bytes boot = MakeFrame(CMD_BOOT_INFO);
    EXPECT_EQ(ledger.FromLoader(100, boot.data(), boot.size(), unit), 0);
    const Bytes bootAnswer = MakeFrame(CMD_BOOT_INFO, {1, 7});
    ledger.ToLoader(200, bootAnswer.data(), bootAnswer.size(), unit);

    // A programming batch in two units, the second padded as the HID link pads.
    ledger.NoteReadWait();
    const Bytes batch = MakeFrame(Concat({{CMD_PROGRAM}, MakeRecord(0, 0, Bytes(40, 0x55))}));
    ASSERT_GT(batch.size(), 32u);
    const Bytes first(batch.begin(), batch.begin() + 32);
    Bytes second(batch.begin() + 32, batch.end());
    second.resize(64, 0xFF);
    EXPECT_EQ(ledger.FromLoader(1000, first.data(), first.size(), unit), 0);
    EXPECT_EQ(ledger.FromLoader(2000, second.data(), second.size(), unit), 50'000);
    ledger.NoteReadWait();
    ledger.NoteReadWait();
    const Bytes programAnswer = MakeFrame(CMD_PROGRAM);
    ledger.ToLoader(4500, programAnswer.data(), programAnswer.size(), unit);

    const sim::WireStats& s = ledger.Stats();
    EXPECT_EQ(s.requests.frames, 2u);
    EXPECT_EQ(s.requests.units, 3u);
    EXPECT_EQ(s.requests.bytes, boot.size() + 32 + 64);
    EXPECT_EQ(s.answers.frames, 2u);
    EXPECT_EQ(s.programRequests.frames, 1u);
    EXPECT_EQ(s.programRequests.units, 2u);
    EXPECT_EQ(s.programAnswers.units, 1u);
    EXPECT_EQ(s.commandRequests[CMD_BOOT_INFO], 1u);
    EXPECT_EQ(s.commandRequests[CMD_PROGRAM], 1u);
    EXPECT_EQ(s.commandRequests[CMD_ERASE], 0u);
    EXPECT_EQ(s.BoundNs(), 5 * unit + 50'000);
    EXPECT_EQ(s.ProgramBoundNs(), 3 * unit + 50'000);
    // From the first unit of the first batch leaving to its answer arriving.
    EXPECT_EQ(s.programFirstOutNs, 1000);
    EXPECT_EQ(s.programLastInNs, 4500);
    EXPECT_EQ(s.ProgramElapsedNs(), 3500);
    EXPECT_EQ(s.readWaits, 3u);
    EXPECT_EQ(s.programReadWaits, 2u);
}

TEST(WireLedger, DamagedFramesCompleteNothing)
{
    sim::CWireLedger ledger;
    Bytes frame = MakeFrame(CMD_PROGRAM, MakeRecord(0, 0, Bytes(4, 1)));
    frame[frame.size() - 2] ^= 0x01;  // a CRC byte
    ledger.FromLoader(0, frame.data(), frame.size(), 10);
    EXPECT_EQ(ledger.Stats().requests.frames, 0u);
    EXPECT_LT(ledger.Stats().programFirstOutNs, 0);
    // The units wait for the frame that completes.
    const Bytes good = MakeFrame(CMD_ERASE);
    ledger.FromLoader(5, good.data(), good.size(), 10);
    EXPECT_EQ(ledger.Stats().requests.frames, 1u);
    EXPECT_EQ(ledger.Stats().requests.units, 2u);
    EXPECT_EQ(ledger.Stats().requests.wireNs, 20);
    EXPECT_EQ(ledger.Stats().commandRequests[CMD_ERASE], 1u);
    EXPECT_EQ(ledger.Stats().commandRequests[CMD_PROGRAM], 0u);
}

}  // namespace
