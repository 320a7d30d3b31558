// Frame encoding: exact frames of known requests, and random bodies checked
// against the tests' own framing.
#include "protocol/frame_codec.h"
#include "tests/core/test_support.h"

#include <gtest/gtest.h>

#include <random>

using namespace vexlo_test;

namespace {

struct EncodeCase {
    const char* name;
    Bytes body;   // command byte and payload
    Bytes frame;  // expected frame
};

// Encodes `body` in an area with room for the CRC, as the request builder does.
Bytes Encode(const Bytes& body, Bytes* requestAfter = nullptr)
{
    Bytes request = body;
    request.resize(body.size() + 2, 0xEE);
    std::vector<std::uint8_t> frame(2 * request.size() + 2 + 8, 0xEE);
    const std::uint16_t n = protocol::EncodeFrame(request.data(), static_cast<std::uint16_t>(body.size()), frame.data());
    EXPECT_LE(n, 2 * request.size() + 2);
    // Nothing is written past the frame it reports.
    for (std::size_t i = n; i < frame.size(); ++i)
        EXPECT_EQ(frame[i], 0xEE) << "byte " << i << " written past the frame";
    if (requestAfter)
        *requestAfter = request;
    return Bytes(frame.begin(), frame.begin() + n);
}

}  // namespace

TEST(FrameEncode, KnownFrames)
{
    const EncodeCase cases[] = {
        {"boot info: command byte and CRC high byte escaped", {0x01}, {0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04}},
        {"erase", {0x02}, {0x01, 0x02, 0x42, 0x20, 0x04}},
        {"run application", {0x05}, {0x01, 0x05, 0xA5, 0x50, 0x04}},
        {"application info", {0x06}, {0x01, 0x06, 0xC6, 0x60, 0x04}},
        {"image info", {0x07, 0x0A, 0x01, 0x00, 0x00}, {0x01, 0x07, 0x0A, 0x10, 0x01, 0x00, 0x00, 0x4F, 0x38, 0x04}},
        {"read CRC",
         {0x04, 0x00, 0x10, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0xCD, 0xAB},
         {0x01, 0x10, 0x04, 0x00, 0x10, 0x10, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0xCD, 0xAB, 0xB3, 0x22, 0x04}},
    };
    for (const EncodeCase& c : cases) {
        Bytes request;
        EXPECT_EQ(HexDump(Encode(c.body, &request)), HexDump(c.frame)) << c.name;
        // The CRC lands behind the body in the request area, low byte first.
        const std::uint16_t crc = ReferenceCrc16(c.body);
        EXPECT_EQ(request[c.body.size()], crc & 0xFF) << c.name;
        EXPECT_EQ(request[c.body.size() + 1], crc >> 8) << c.name;
    }
}

TEST(FrameEncode, RandomBodiesFrameAsTheReferenceDoes)
{
    std::mt19937 rng(4242);
    // Bytes drawn mostly from the control values so that escaping is common.
    const std::uint8_t pool[] = {0x01, 0x04, 0x10, 0x00, 0xFF, 0x11, 0x05, 0x0F};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof pool - 1);
    for (std::size_t length = 1; length <= 300; ++length) {
        Bytes body(length);
        for (auto& b : body)
            b = pool[pick(rng)];
        const Bytes frame = Encode(body);
        EXPECT_EQ(frame, MakeFrame(body)) << "body " << HexDump(body);
        const auto back = Unframe(frame);
        ASSERT_TRUE(back.has_value()) << "body " << HexDump(body);
        EXPECT_EQ(*back, body);
    }
}

TEST(FrameEncode, WorstCaseBodyDoublesInLength)
{
    // Every body byte a control byte, and a CRC (0x1004) whose two bytes are too.
    const Bytes body{0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x10, 0x10, 0x04, 0x01};
    ASSERT_EQ(ReferenceCrc16(body), 0x1004);
    const Bytes frame = Encode(body);
    EXPECT_EQ(frame.size(), 2 * (body.size() + 2) + 2);
    EXPECT_EQ(frame, MakeFrame(body));
}
