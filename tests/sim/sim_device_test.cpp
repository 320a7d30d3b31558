// The simulated bootloader: what it answers, what it writes to flash, and
// its fault switches.
#include "platform/tick.h"
#include "protocol/commands.h"
#include "protocol/frame_codec.h"
#include "sim/sim_device.h"
#include "tests/core/frame_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using vexlo_test::Bytes;
using vexlo_test::MakeFrame;
using vexlo_test::MakeRecord;

// Decodes what the device sent back into bodies whose CRC is right.
std::vector<Bytes> Answers(sim::CSimDevice& device)
{
    std::vector<Bytes> bodies;
    std::uint8_t rx[256];
    // The decoder's state lives outside both loops, so an answer cut into several pieces is still
    // put together. Taking the output empties the device's queue: a second call sees only later
    // answers.
    std::uint16_t index = 0;
    bool complete = false;
    bool dle = false;
    for (const auto& piece : device.TakeOutput()) {
        for (std::uint8_t b : piece) {
            protocol::DecodeInto(rx, protocol::kRxLimit, index, complete, dle, &b, 1);
            if (complete) {
                // The last two bytes of a complete frame are its CRC and are left out. index and
                // complete are then cleared so that the next frame is stored from rx[0] again.
                bodies.emplace_back(rx, rx + index - 2);
                complete = false;
                index = 0;
            }
        }
    }
    return bodies;
}

void Send(sim::CSimDevice& device, const Bytes& frame)
{
    device.Receive(frame.data(), frame.size());
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The low n bytes of v, least significant first: Le(0x10A, 4) gives 0A 01 00 00. n may be at most
// 4, since a shift by 32 or more is undefined.
Bytes Le(std::uint32_t v, int n)
{
    Bytes out;
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return out;
}

TEST(SimDevice, AnswersVersionsOfBootloaderAndInstalledApplication)
{
    sim::SimOptions options;
    options.bootMajor = 1;
    options.bootMinor = 200;
    options.appFwMajor = 2;
    options.appFwMinor = 5;
    options.appHwMajor = 3;
    options.appHwMinor = 9;
    options.appBuild = 0x12345678;
    sim::CSimDevice device(options);
    Send(device, MakeFrame(CMD_BOOT_INFO));
    Send(device, MakeFrame(CMD_APP_INFO));
    const auto answers = Answers(device);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], (Bytes{CMD_BOOT_INFO, 1, 200}));
    EXPECT_EQ(answers[1], (Bytes{CMD_APP_INFO, 2, 5, 3, 9, 0x78, 0x56, 0x34, 0x12}));
}

TEST(SimDevice, ProgramsRecordsAtTheirExtendedAddressesAndIgnoresOtherTypes)
{
    sim::CSimDevice device;
    Send(device, MakeFrame(CMD_ERASE));
    // A base applies to the data records after it: 0x0002 << 16 plus 0x0010 puts the three bytes
    // at 0x20010.
    Send(device, MakeFrame(CMD_PROGRAM, Concat({MakeRecord(0x04, 0, {0x00, 0x02}), MakeRecord(0x00, 0x0010, {1, 2, 3}),
                                            MakeRecord(0x02, 0, {0x10, 0x00}), MakeRecord(0x00, 0x0001, {4}),
                                            MakeRecord(0xFA, 0x0000, {9, 9, 9, 9}), MakeRecord(0x05, 0, {0, 0, 0, 0}),
                                            MakeRecord(0x01, 0, {})})));
    EXPECT_EQ(Answers(device).size(), 2u);
    const auto flash = device.FlashCopy();
    EXPECT_EQ(flash.Read(0x20010), 1);
    EXPECT_EQ(flash.Read(0x20012), 3);
    EXPECT_EQ(flash.Read(0x10001), 4);  // type 02: segment 0x1000 << 4
    EXPECT_EQ(flash.Read(0x0000), 0xFF);
    const auto runs = flash.WrittenRuns();
    ASSERT_EQ(runs.size(), 2u) << "type 0xFA and 05 records write nothing";
    // Were the 0xFA record programmed at base 0x10000, its four bytes would cover 0x10000 to
    // 0x10003: still two runs, but the first would start at 0x10000 and the 4 checked above would
    // read 9. The runs are ordered by address, so the one written last comes first.
    EXPECT_EQ(runs.begin()->first, 0x10001u);
}

TEST(SimDevice, RepeatedBatchIsAppliedFromTheSameBase)
{
    // The answer to a batch that moves the base is lost; the loader sends the
    // batch again. Its first record must land where it did the first time.
    sim::SimOptions options;
    options.dropEveryN = 3;  // the third request: the first batch below
    sim::CSimDevice device(options);
    Send(device, MakeFrame(CMD_BOOT_INFO));
    Send(device, MakeFrame(CMD_ERASE));
    // The data record comes before the base change, so where it lands depends on the base left by
    // earlier requests, here 0.
    const auto batch = MakeFrame(CMD_PROGRAM, Concat({MakeRecord(0x00, 0x0100, {0xAA}), MakeRecord(0x04, 0, {0x00, 0x05})}));
    Send(device, batch);
    Send(device, batch);
    // Both sends of the batch end with the base at 0x0005 << 16, so this record's 0x0100 lands at
    // 0x00050100.
    Send(device, MakeFrame(CMD_PROGRAM, MakeRecord(0x00, 0x0100, {0xBB})));
    EXPECT_EQ(Answers(device).size(), 4u);
    const auto flash = device.FlashCopy();
    EXPECT_EQ(flash.Read(0x00000100), 0xAA);
    EXPECT_EQ(flash.Read(0x00050100), 0xBB);
    EXPECT_EQ(flash.WrittenRuns().size(), 2u);
}

TEST(SimDevice, CrcOfRangeAgreesWithTheCodecAndCountsGapsAsErased)
{
    sim::CSimDevice device;
    Send(device, MakeFrame(CMD_ERASE));
    Bytes data;
    for (int i = 0; i < 200; ++i)
        data.push_back(static_cast<std::uint8_t>(i * 7));
    Send(device, MakeFrame(CMD_PROGRAM, MakeRecord(0x00, 0x1000, Bytes(data.begin(), data.begin() + 100))));
    Send(device, MakeFrame(CMD_PROGRAM, MakeRecord(0x00, 0x1000 + 150, Bytes(data.begin() + 150, data.end()))));
    Bytes expected(data);
    std::fill(expected.begin() + 100, expected.begin() + 150, 0xFF);
    Send(device, MakeFrame(CMD_READ_CRC, Concat({Le(0x1000, 4), Le(200, 4), Le(0, 2)})));
    const auto answers = Answers(device);
    ASSERT_EQ(answers.size(), 4u);
    const std::uint16_t crc = protocol::Crc16(expected.data(), static_cast<std::uint32_t>(expected.size()));
    EXPECT_EQ(answers[3], (Bytes{CMD_READ_CRC, static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8)}));
}

TEST(SimDevice, ImageInfoIsStoredAndAnswered)
{
    sim::CSimDevice device;
    Send(device, MakeFrame(CMD_IMAGE_INFO, Le(0x10A, 4)));
    EXPECT_EQ(Answers(device), (std::vector<Bytes>{{CMD_IMAGE_INFO}}));
    EXPECT_EQ(device.LastImageInfo(), 0x10Au);
}

TEST(SimDevice, RunApplicationSilencesTheBootloaderUntilTheReboot)
{
    sim::SimOptions options;
    options.rebootMs = 150;
    sim::CSimDevice device(options);
    Send(device, MakeFrame(CMD_RUN_APP));
    Send(device, MakeFrame(CMD_BOOT_INFO));
    // Neither the run request nor the one sent while the application runs is answered. The second
    // is lost, not kept: after the reboot below there is one answer, not two.
    EXPECT_TRUE(Answers(device).empty());
    EXPECT_TRUE(device.InApplication());
    platform::Sleep(200);
    Send(device, MakeFrame(CMD_BOOT_INFO));
    EXPECT_EQ(Answers(device).size(), 1u);
}

TEST(SimDevice, ResetToBootloaderEndsTheApplicationAndLosesWhatWasInFlight)
{
    sim::SimOptions options;
    // Both times far exceed the test's run, so neither the end of the application nor a held
    // answer can come about by waiting; only the reset can explain what follows.
    options.rebootMs = 60000;
    options.answerDelayMs = 60000;
    options.appInfoAtStart = true;
    sim::CSimDevice device(options);
    Send(device, MakeFrame(CMD_BOOT_INFO));  // its answer is held back
    Send(device, MakeFrame(CMD_ERASE));
    // A new version record.
    Send(device, MakeFrame(CMD_PROGRAM, Concat({MakeRecord(0x04, 0, {0x00, 0x0A}), MakeRecord(0x00, 0xAFE0, {7, 3})})));
    Send(device, MakeFrame(CMD_RUN_APP));
    ASSERT_TRUE(device.InApplication());
    const Bytes appInfo = MakeFrame(CMD_APP_INFO);
    Send(device, Bytes(appInfo.begin(), appInfo.begin() + 2));  // half a request

    device.ResetToBootloader();
    EXPECT_FALSE(device.InApplication());
    EXPECT_TRUE(device.TakeOutput().empty()) << "answers held back before the reset never leave";
    EXPECT_EQ(device.FlashCopy().Read(0x000AAFE0), 7) << "the flash outlives the reset";
    options.answerDelayMs = 0;
    device.SetOptions(options);
    // Had the first two bytes survived the reset, these would complete the request and there would
    // be two answers instead of one.
    Send(device, Bytes(appInfo.begin() + 2, appInfo.end()));  // the rest of the half request: no frame
    Send(device, MakeFrame(CMD_APP_INFO));
    const auto answers = Answers(device);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0][1], 7) << "the restarted bootloader reads the version record again";
}

TEST(SimDevice, RequestGateSeesEachCommandAndDropsWhatItRefuses)
{
    sim::CSimDevice device;
    std::vector<std::uint8_t> seen;
    device.SetRequestGate([&seen](std::uint8_t command) {
        seen.push_back(command);
        // Returning false refuses the request: it is then neither carried out, answered nor
        // counted, though the gate has seen it.
        return command != CMD_PROGRAM;
    });
    Send(device, MakeFrame(CMD_ERASE));
    Send(device, MakeFrame(CMD_PROGRAM, MakeRecord(0x00, 0x0100, {0xAA})));
    Send(device, MakeFrame(CMD_BOOT_INFO));
    EXPECT_EQ(seen, (std::vector<std::uint8_t>{CMD_ERASE, CMD_PROGRAM, CMD_BOOT_INFO}));
    const auto answers = Answers(device);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0][0], CMD_ERASE);
    EXPECT_EQ(answers[1][0], CMD_BOOT_INFO);
    EXPECT_EQ(device.FlashCopy().Read(0x0100), 0xFF) << "a refused batch is not programmed";
    EXPECT_EQ(device.RequestCount(CMD_PROGRAM), 0u);
}

TEST(SimDevice, FaultSwitches)
{
    struct Case {
        const char* name;
        sim::SimOptions options;
        // Of six requests, dropping every 2nd loses numbers 2, 4 and 6 and leaves 3. Damaging
        // every 3rd spoils 3 and 6; those answers fail the CRC check in Answers, which leaves 4.
        std::size_t goodAnswersOutOf6;
    };
    sim::SimOptions silent;
    silent.silent = true;
    sim::SimOptions drop;
    drop.dropEveryN = 2;
    sim::SimOptions corrupt;
    corrupt.corruptEveryN = 3;
    sim::SimOptions pieces;
    pieces.answerPieces = 4;
    for (const Case& c : {Case{"silent", silent, 0}, Case{"drop every 2nd", drop, 3},
                          Case{"corrupt every 3rd", corrupt, 4}, Case{"in pieces", pieces, 6}}) {
        SCOPED_TRACE(c.name);
        sim::CSimDevice device(c.options);
        for (int i = 0; i < 6; ++i)
            Send(device, MakeFrame(CMD_BOOT_INFO));
        EXPECT_EQ(Answers(device).size(), c.goodAnswersOutOf6);
    }
    // Answers joins the pieces and cannot show the cut, so the raw output is counted here.
    sim::CSimDevice split(pieces);
    Send(split, MakeFrame(CMD_BOOT_INFO));
    EXPECT_EQ(split.TakeOutput().size(), 4u);
}

TEST(SimDevice, AnswerDelayHoldsTheAnswerBack)
{
    sim::SimOptions options;
    options.answerDelayMs = 100;
    sim::CSimDevice device(options);
    Send(device, MakeFrame(CMD_BOOT_INFO));
    // Taking output too early must not lose the answer: it is still there once the delay has
    // passed.
    EXPECT_TRUE(device.TakeOutput().empty());
    platform::Sleep(150);
    EXPECT_EQ(Answers(device).size(), 1u);
}

TEST(SimFlash, HexFileReadsBackThroughSrecCat)
{
    sim::CSimFlash flash;
    Bytes data(70000);
    // i * 13 alone repeats every 256 bytes; adding i >> 8 makes neighbouring blocks differ, so a
    // block written one place off shows.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 13 + (i >> 8));
    // Across a 64 KiB boundary, so extended address records are needed.
    flash.Write(0x0000F000, data.data(), data.size());
    const std::string dir = testing::TempDir();
    const std::string hex = dir + "/sim_flash.hex";
    const std::string bin = dir + "/sim_flash.bin";
    ASSERT_TRUE(flash.WriteHexFile(hex));
    // A binary file starts at address 0, so without the shift back by 0xF000 the data would sit
    // behind 0xF000 bytes of filler.
    const std::string command = "srec_cat " + hex + " -intel -offset -0xF000 -o " + bin + " -binary";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(bin, std::ios::binary);
    // The extra parentheses keep this from being read as a function declaration; streambuf
    // iterators take every byte, white space included.
    const Bytes back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(back, data);
}

TEST(SimFlash, EraseForgetsEverything)
{
    sim::CSimFlash flash;
    // 0 differs from the erased value 0xFF, so Read can tell whether the byte is gone; WrittenRuns
    // also tells an erased byte from a written 0xFF.
    const std::uint8_t b = 0;
    flash.Write(0x100, &b, 1);
    flash.Erase();
    EXPECT_EQ(flash.Read(0x100), 0xFF);
    EXPECT_TRUE(flash.WrittenRuns().empty());
}

}  // namespace
