// Frame decoding: bodies taken only whole and with a good CRC, however the
// bytes are split over reads; noise, trailing bytes and short or overlong
// bodies don't complete a frame.
#include "protocol/flash_engine.h"
#include "protocol/frame_codec.h"
#include "tests/core/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace vexlo_test;

namespace {

// The loader's receive state, fed the way the engine feeds it.
struct Receiver {
    std::uint8_t area[protocol::kRxBufferSize] = {};
    std::uint16_t index = 0;
    bool complete = false;
    bool dlePending = false;

    void Feed(const Bytes& bytes)
    {
        protocol::DecodeInto(area, protocol::kRxLimit, index, complete, dlePending, bytes.data(),
                             static_cast<std::uint16_t>(bytes.size()));
    }
    // The completed body, CRC included, or nothing.
    std::optional<Bytes> Taken() const
    {
        if (!complete)
            return std::nullopt;
        return Bytes(area, area + index);
    }
    // What the engine does after handling a body.
    void Clear() { complete = false; }
};

Bytes WithCrc(const Bytes& body)
{
    Bytes b = body;
    const std::uint16_t crc = ReferenceCrc16(body);
    b.push_back(static_cast<std::uint8_t>(crc));
    b.push_back(static_cast<std::uint8_t>(crc >> 8));
    return b;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A response whose body and CRC carry SOH, EOT and DLE escaped.
const Bytes kEscapedBody{0x06, 0x01, 0x04, 0x10, 0x10, 0x01, 0x22, 0x04};

}  // namespace

TEST(FrameDecode, KnownFrame)
{
    Receiver r;
    r.Feed({0x01, 0x10, 0x01, 0x10, 0x01, 0x05, 0xA4, 0x54, 0x04});
    ASSERT_TRUE(r.complete);
    EXPECT_EQ(HexDump(*r.Taken()), "01 01 05 A4 54");
}

TEST(FrameDecode, EscapesStoreTheByteAndNeitherRestartNorEnd)
{
    Receiver r;
    r.Feed(MakeFrame(kEscapedBody));
    ASSERT_TRUE(r.complete);
    EXPECT_EQ(*r.Taken(), WithCrc(kEscapedBody));
}

TEST(FrameDecode, SplitAtEveryPositionGivesTheSameBody)
{
    const Bytes frame = MakeFrame(kEscapedBody);
    for (std::size_t split = 0; split <= frame.size(); ++split) {
        Receiver r;
        r.Feed(Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(split)));
        r.Feed(Bytes(frame.begin() + static_cast<std::ptrdiff_t>(split), frame.end()));
        ASSERT_TRUE(r.complete) << "split at " << split;
        EXPECT_EQ(*r.Taken(), WithCrc(kEscapedBody)) << "split at " << split;
    }
    Receiver byByte;
    for (std::uint8_t b : frame)
        byByte.Feed({b});
    ASSERT_TRUE(byByte.complete);
    EXPECT_EQ(*byByte.Taken(), WithCrc(kEscapedBody));
}

TEST(FrameDecode, BytesBeforeTheStartAreDropped)
{
    Receiver r;
    r.Feed(Concat({{0x55, 0xAA, 0x00, 0x04, 0x7F, 0x22}, MakeFrame(0x02)}));
    ASSERT_TRUE(r.complete);
    EXPECT_EQ(*r.Taken(), WithCrc({0x02}));
}

TEST(FrameDecode, BytesAfterTheEndOfATakenFrameAreDiscarded)
{
    const Bytes second = MakeFrame(0x06, {1, 2, 3, 4, 5, 6, 7, 8});
    const std::size_t cut = 4;
    // One read: a frame, the start of a second one, then report filler.
    Bytes read = Concat({MakeFrame(0x04, {0x3C, 0x5A}), Bytes(second.begin(), second.begin() + cut), Bytes(20, 0xFF)});
    Receiver r;
    r.Feed(read);
    ASSERT_TRUE(r.complete);
    EXPECT_EQ(*r.Taken(), WithCrc({0x04, 0x3C, 0x5A}));
    r.Clear();
    // The rest of the second frame can't complete: its start was discarded.
    r.Feed(Bytes(second.begin() + cut, second.end()));
    EXPECT_FALSE(r.complete);
    // The next whole frame is taken again.
    r.Feed(second);
    ASSERT_TRUE(r.complete);
    EXPECT_EQ(*r.Taken(), WithCrc({0x06, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(FrameDecode, BodiesShorterThanThreeBytesCompleteNothing)
{
    // The last one ends in 00 00, the CRC of an empty body.
    for (const Bytes& bytes : {Bytes{0x01, 0x04}, Bytes{0x01, 0x33, 0x04}, Bytes{0x01, 0x00, 0x00, 0x04}}) {
        Receiver r;
        r.Feed(bytes);
        EXPECT_FALSE(r.complete) << HexDump(bytes);
    }
}

TEST(FrameDecode, BadCrcIsDroppedAndTheNextGoodFrameTaken)
{
    Bytes bad = WithCrc({0x02, 0x20});
    bad.back() ^= 0x80;
    Bytes badFrame{0x01};
    for (std::uint8_t b : bad) {
        if (b == 0x01 || b == 0x04 || b == 0x10)
            badFrame.push_back(0x10);
        badFrame.push_back(b);
    }
    badFrame.push_back(0x04);
    Receiver r;
    r.Feed(badFrame);
    EXPECT_FALSE(r.complete);
    r.Feed(MakeFrame(0x02));
    ASSERT_TRUE(r.complete);
    EXPECT_EQ(*r.Taken(), WithCrc({0x02}));
}

TEST(FrameDecode, BodyOf252BytesIsTakenAnd253IsNot)
{
    // Command byte, payload, two CRC bytes: 252 in all fits the area.
    Bytes payload(249);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i * 7);
    Receiver fits;
    fits.Feed(MakeFrame(0x06, payload));
    ASSERT_TRUE(fits.complete);
    EXPECT_EQ(fits.Taken()->size(), 252u);

    payload.push_back(0x42);
    Receiver tooLong;
    tooLong.Feed(MakeFrame(0x06, payload));
    EXPECT_FALSE(tooLong.complete);
    // A normal frame after it is taken.
    tooLong.Feed(MakeFrame(0x02));
    EXPECT_TRUE(tooLong.complete);
}

TEST(FrameDecode, EngineTakesBodiesOfAtMost252Bytes)
{
    for (std::size_t payloadBytes : {249u, 250u}) {
        CFlashEngine engine;
        const Bytes frame = MakeFrame(0x06, Bytes(payloadBytes, 0x10));
        for (std::size_t at = 0; at < frame.size(); at += 245) {
            const std::size_t n = std::min<std::size_t>(245, frame.size() - at);
            engine.DecodeBytes(frame.data() + at, static_cast<std::uint16_t>(n));
        }
        EXPECT_EQ(engine.m_frameComplete, payloadBytes == 249) << payloadBytes << " payload bytes";
    }
}

TEST(FrameDecode, FrameCutAfterAnEscapeCostsTheNextFrameOnly)
{
    // The escape flag survives the calls: the next frame's start is taken as
    // data, that frame fails, and the one after it is received.
    Receiver r;
    r.Feed({0x01, 0x02, 0x10});
    EXPECT_TRUE(r.dlePending);
    r.Feed(MakeFrame(0x02));
    EXPECT_FALSE(r.complete);
    r.Feed(MakeFrame(0x06, {9, 8, 7, 6, 5, 4, 3, 2}));
    ASSERT_TRUE(r.complete);
    EXPECT_EQ(*r.Taken(), WithCrc({0x06, 9, 8, 7, 6, 5, 4, 3, 2}));
}

TEST(FrameDecode, EngineKeepsDecodingAcrossCalls)
{
    CFlashEngine engine;
    const Bytes frame = MakeFrame(kEscapedBody);
    // Split between a DLE and the byte it escapes.
    std::size_t split = 0;
    while (frame[split] != 0x10)
        ++split;
    engine.DecodeBytes(frame.data(), static_cast<std::uint16_t>(split + 1));
    EXPECT_FALSE(engine.m_frameComplete);
    engine.DecodeBytes(frame.data() + split + 1, static_cast<std::uint16_t>(frame.size() - split - 1));
    ASSERT_TRUE(engine.m_frameComplete);
    EXPECT_EQ(Bytes(engine.m_rxBuffer, engine.m_rxBuffer + engine.m_rxIndex), WithCrc(kEscapedBody));
    EXPECT_FALSE(engine.m_dlePending);
}

TEST(FrameDecode, EachEngineKeepsItsOwnEscapeFlag)
{
    // Two engines (two devices) in one process: a frame cut after a DLE on
    // one link must not turn the other link's next frame into data.
    CFlashEngine cut;
    CFlashEngine other;
    const Bytes start = {0x01, 0x02, 0x10};
    cut.DecodeBytes(start.data(), static_cast<std::uint16_t>(start.size()));
    EXPECT_TRUE(cut.m_dlePending);
    const Bytes frame = MakeFrame(0x02);
    other.DecodeBytes(frame.data(), static_cast<std::uint16_t>(frame.size()));
    EXPECT_TRUE(other.m_frameComplete);
    EXPECT_FALSE(other.m_dlePending);
}
