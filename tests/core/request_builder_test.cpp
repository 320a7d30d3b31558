// The request builder for the fixed-size requests: exact bodies and frames,
// tries and time-outs, and refused calls.
#include "protocol/flash_engine.h"
#include "tests/core/engine_probe.h"
#include "tests/core/test_support.h"

#include <gtest/gtest.h>

using namespace vexlo_test;

namespace {

struct FixedCase {
    std::uint8_t command;
    std::uint16_t tries;
    std::uint16_t timeoutMs;
    std::uint16_t expectTries;
    std::uint16_t expectTimeoutMs;
    Bytes frame;
};

}  // namespace

TEST(RequestBuilder, CommandsWithoutPayload)
{
    const FixedCase cases[] = {
        {CMD_BOOT_INFO, 30, 200, 30, 200, {0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04}},
        {CMD_ERASE, 2, 30000, 2, 30000, {0x01, 0x02, 0x42, 0x20, 0x04}},
        {CMD_APP_INFO, 30, 500, 30, 500, {0x01, 0x06, 0xC6, 0x60, 0x04}},
        // Run Application is sent once with a 10 ms time-out whatever is asked.
        {CMD_RUN_APP, 7, 900, 1, 10, {0x01, 0x05, 0xA5, 0x50, 0x04}},
        // No tries: built, but never to be sent.
        {CMD_ERASE, 0, 100, 0, 100, {0x01, 0x02, 0x42, 0x20, 0x04}},
    };
    CFlashEngine engine;
    for (const FixedCase& c : cases) {
        ASSERT_TRUE(engine.BuildRequest(c.command, c.tries, c.timeoutMs)) << int(c.command);
        EXPECT_EQ(engine.m_command, c.command);
        EXPECT_EQ(HexDump(CurrentFrame(engine)), HexDump(c.frame)) << int(c.command);
        EXPECT_EQ(engine.m_tries, c.expectTries) << int(c.command);
        EXPECT_EQ(engine.m_triesLeft, c.expectTries) << int(c.command);
        EXPECT_EQ(engine.m_timeoutMs, c.expectTimeoutMs) << int(c.command);
    }
    // The body with its CRC stays in the request area.
    ASSERT_TRUE(engine.BuildRequest(CMD_BOOT_INFO, 30, 200));
    EXPECT_EQ(HexDump(Bytes(engine.m_request, engine.m_request + 3)), "01 21 10");
}

TEST(RequestBuilder, ImageInfoCarriesTheIdentitySum)
{
    CFlashEngine engine;
    engine.m_imageVersion[0] = 1;
    engine.m_imageVersion[1] = 2;
    engine.m_imageVersion[2] = 3;
    engine.m_imageVersion[3] = 4;
    engine.m_imageBuild = 0x100;
    ASSERT_TRUE(engine.BuildRequest(CMD_IMAGE_INFO, 50, 200));
    EXPECT_EQ(HexDump(CurrentFrame(engine)), "01 07 0A 10 01 00 00 4F 38 04");
    EXPECT_EQ(engine.m_tries, 50);
    EXPECT_EQ(engine.m_timeoutMs, 200);

    // Version bytes count as 0..255, and the sum wraps at 32 bits:
    // 0xFFFFFF00 + 4 * 255 = 0x1000002FC.
    for (auto& v : engine.m_imageVersion)
        v = 0xFF;
    engine.m_imageBuild = 0xFFFFFF00u;
    ASSERT_TRUE(engine.BuildRequest(CMD_IMAGE_INFO, 50, 200));
    EXPECT_EQ(HexDump(*CurrentBody(engine)), "07 FC 02 00 00");
}

TEST(RequestBuilder, ReadCrcCarriesTheImageCrcRecord)
{
    TempDir dir;
    CFlashEngine engine;
    // Without an image: start 0, length 0, expected CRC 0xFFFF.
    ASSERT_TRUE(engine.BuildRequest(CMD_READ_CRC, 3, 5000));
    EXPECT_EQ(HexDump(*CurrentBody(engine)), "04 00 00 00 00 00 00 00 00 FF FF");

    const std::string path = dir.Write(
        "crc.hex", HexText().AddData(0, {1, 2, 3}).Add(CrcRecord(0x1000, 0x200, 0xABCD)).Add(EofRecord()).Text());
    ASSERT_TRUE(engine.m_image.ScanFile(path)) << engine.m_image.LastError();
    ASSERT_TRUE(engine.BuildRequest(CMD_READ_CRC, 3, 30000));
    EXPECT_EQ(HexDump(CurrentFrame(engine)), "01 10 04 00 10 10 00 00 00 02 00 00 CD AB B3 22 04");
    EXPECT_EQ(engine.GetExpectedCrc(), 0xABCD);
    EXPECT_EQ(engine.m_tries, 3);
    EXPECT_EQ(engine.m_timeoutMs, 30000);
}

TEST(RequestBuilder, RefusedCodesKeepTheTriesAndEmptyTheFrame)
{
    CFlashEngine engine;
    for (std::uint8_t refused : {std::uint8_t{0}, std::uint8_t{8}, std::uint8_t{0xFF},
                                 std::uint8_t{CMD_PROGRAM}}) {  // no image loaded
        ASSERT_TRUE(engine.BuildRequest(CMD_ERASE, 2, 30000));
        EXPECT_FALSE(engine.BuildRequest(refused, 9, 9)) << int(refused);
        EXPECT_EQ(engine.m_command, refused);
        EXPECT_EQ(engine.m_frameLength, 0);
        EXPECT_EQ(engine.m_tries, 2);
        EXPECT_EQ(engine.m_triesLeft, 2);
        EXPECT_EQ(engine.m_timeoutMs, 30000);
    }
}

TEST(RequestBuilder, ProgressOfFixedRequestsCountsSends)
{
    CFlashEngine engine;
    int done = -7;
    int total = -7;
    engine.GetProgress(done, total);  // nothing built yet: left as they were
    EXPECT_EQ(done, -7);
    EXPECT_EQ(total, -7);

    ASSERT_TRUE(engine.BuildRequest(CMD_IMAGE_INFO, 50, 200));
    engine.m_triesLeft = 49;  // as after the first send
    engine.GetProgress(done, total);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(total, 50);

    EXPECT_FALSE(engine.BuildRequest(9, 1, 1));
    engine.GetProgress(done, total);  // an unknown code leaves them
    EXPECT_EQ(done, 1);
    EXPECT_EQ(total, 50);
}
