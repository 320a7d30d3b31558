// The engine's receive and transmit steps driven by hand over a real UDP
// link: which answers end a request, what each one posts, and when a
// request is given up.
#include "tests/core/udp_engine_fixture.h"

#include <thread>

using namespace vexlo_test;
using namespace std::chrono_literals;

namespace {

class EngineSteps : public UdpEngineTest {
protected:
    // Whether the peer gets another datagram within a short while.
    bool PeerGetsMore(std::size_t seen) { return m_peer.WaitForCount(seen + 1, 150ms); }
};

}  // namespace

TEST_F(EngineSteps, AnswersPostTheirCommandAndPayload)
{
    struct Case {
        std::uint8_t command;
        Bytes payload;
    };
    const Case cases[] = {
        {CMD_ERASE, {}},
        {CMD_READ_CRC, {0x3C, 0x5A}},
        {CMD_APP_INFO, {1, 2, 3, 4, 0x1A, 0x00, 0x00, 0x00}},
        // Payload bytes that are escaped on the wire arrive as themselves.
        {CMD_APP_INFO, {0x01, 0x04, 0x10, 0x10, 0x04, 0x01, 0xFF, 0x00}},
    };
    for (const Case& c : cases) {
        m_peer.SetResponder(UdpPeer::EchoCommand(c.payload));
        ASSERT_TRUE(m_engine.BuildRequest(c.command, 3, 5000));
        EXPECT_TRUE(m_engine.IsRequestPending());
        SendAndWait();
        EXPECT_TRUE(m_engine.IsRequestPending());
        m_engine.ReceiveStep();
        EXPECT_FALSE(m_engine.IsRequestPending());
        const auto n = m_recorder.WaitNext(0ms);
        ASSERT_TRUE(n.has_value()) << int(c.command);
        EXPECT_EQ(n->message, platform::WM_BOOT_RESPONSE);
        EXPECT_EQ(n->wParam, c.command);
        EXPECT_EQ(n->payload, c.payload);
        EXPECT_EQ(m_engine.m_triesLeft, 0);
        EXPECT_EQ(m_engine.m_txState, CFlashEngine::TX_IDLE);
    }
}

TEST_F(EngineSteps, FramesOfAnotherCommandAreDroppedAndTheRequestGoesOn)
{
    // The device answers with the request's own command byte: any other
    // frame is a late answer to an earlier request or a stray one. It must
    // neither end the erase nor be acted on (a late CMD_BOOT_INFO answer
    // would build CMD_APP_INFO in place of the running request).
    for (std::uint8_t stray : {std::uint8_t{CMD_BOOT_INFO}, std::uint8_t{CMD_PROGRAM}, std::uint8_t{CMD_READ_CRC},
                               std::uint8_t{CMD_RUN_APP}, std::uint8_t{CMD_APP_INFO}, std::uint8_t{CMD_IMAGE_INFO},
                               std::uint8_t{0}, std::uint8_t{9}, std::uint8_t{0xFF}}) {
        m_peer.SetResponder([stray](const UdpPeer::Datagram&) { return std::vector<Bytes>{MakeFrame(stray, {7, 8})}; });
        const std::size_t posted = m_recorder.Count();
        ASSERT_TRUE(m_engine.BuildRequest(CMD_ERASE, 3, 60000));
        SendAndWait();
        const std::uint32_t dropped = m_engine.DroppedFrames();
        m_engine.ReceiveStep();
        EXPECT_EQ(m_engine.DroppedFrames(), dropped + 1) << "stray " << int(stray);
        EXPECT_EQ(m_engine.m_command, CMD_ERASE) << "stray " << int(stray);
        EXPECT_EQ(m_engine.m_triesLeft, 2) << "stray " << int(stray);
        EXPECT_EQ(m_engine.m_txState, CFlashEngine::TX_AWAITING);
        EXPECT_EQ(m_recorder.Count(), posted) << "stray " << int(stray);
        // The right answer still ends it.
        m_peer.SetResponder(UdpPeer::EchoCommand());
        m_peer.SendNow(MakeFrame(CMD_ERASE));
        const auto until = std::chrono::steady_clock::now() + kLong;
        while (m_engine.IsRequestPending() && std::chrono::steady_clock::now() < until)
            m_engine.ReceiveStep();
        const auto n = m_recorder.WaitNext(0ms);
        ASSERT_TRUE(n.has_value()) << "stray " << int(stray);
        EXPECT_EQ(n->message, platform::WM_BOOT_RESPONSE);
        EXPECT_EQ(n->wParam, CMD_ERASE);
    }
}

TEST_F(EngineSteps, AnswerBehindADroppedFrameInTheSameReadIsTaken)
{
    // One datagram: a late erase answer, then the CRC answer. Dropping the
    // first must not cost the second.
    m_peer.SetResponder([](const UdpPeer::Datagram&) {
        Bytes both = MakeFrame(CMD_ERASE);
        const Bytes crc = MakeFrame(CMD_READ_CRC, {0x3C, 0x5A});
        both.insert(both.end(), crc.begin(), crc.end());
        return std::vector<Bytes>{both};
    });
    ASSERT_TRUE(m_engine.BuildRequest(CMD_READ_CRC, 3, 5000));
    SendAndWait();
    m_engine.ReceiveStep();
    const auto n = m_recorder.WaitNext(0ms);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->wParam, CMD_READ_CRC);
    EXPECT_EQ(n->payload, (Bytes{0x3C, 0x5A}));
    EXPECT_EQ(m_engine.DroppedFrames(), 1u);
}

TEST_F(EngineSteps, BootInfoAnswerBuildsApplicationInfoBeforeNotifying)
{
    struct AtPost {
        std::uint8_t command = 0;
        std::uint16_t triesLeft = 0;
        std::uint16_t timeoutMs = 0;
    } atPost;
    m_recorder.SetPostHook([&](const Notification&) {
        atPost = {m_engine.m_command, m_engine.m_triesLeft, m_engine.m_timeoutMs};
    });
    m_peer.SetResponder(UdpPeer::EchoCommand({1, 200}));
    ASSERT_TRUE(m_engine.BuildRequest(CMD_BOOT_INFO, 30, 200));
    SendAndWait();
    m_engine.ReceiveStep();
    const auto n = m_recorder.WaitNext(0ms);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->wParam, CMD_BOOT_INFO);
    EXPECT_EQ(n->payload, (Bytes{1, 200}));
    EXPECT_EQ(atPost.command, CMD_APP_INFO);
    EXPECT_EQ(atPost.triesLeft, 30);
    EXPECT_EQ(atPost.timeoutMs, 500);
    // The follow-up goes out in the same cycle's transmit step.
    SendAndWait();
    EXPECT_EQ(m_peer.Received().back().body, Bytes{CMD_APP_INFO});
}

TEST_F(EngineSteps, SpentTriesNotifyOnlyForReportedCommands)
{
    LoadImage(RecordLine(MakeRecord(0, 0, {1, 2})) + "\n");
    struct Case {
        std::uint8_t command;
        bool notified;
    };
    const Case cases[] = {{CMD_BOOT_INFO, true}, {CMD_ERASE, true},     {CMD_PROGRAM, true},     {CMD_READ_CRC, true},
                          {CMD_APP_INFO, true},  {CMD_RUN_APP, false}, {CMD_IMAGE_INFO, false}};
    for (const Case& c : cases) {
        const std::size_t posted = m_recorder.Count();
        ASSERT_TRUE(m_engine.BuildRequest(c.command, 1, 50)) << int(c.command);
        SendAndWait();
        m_engine.ReceiveStep();   // nothing arrives
        std::this_thread::sleep_for(80ms);
        m_engine.TransmitStep();  // the last try's time-out has run out: given up
        EXPECT_EQ(m_recorder.Count(), posted) << "posted before the receive step";
        EXPECT_TRUE(m_engine.IsRequestPending()) << "the give-up is not reported yet";
        m_engine.ReceiveStep();
        EXPECT_FALSE(m_engine.IsRequestPending());
        const auto n = m_recorder.WaitNext(0ms);
        EXPECT_EQ(n.has_value(), c.notified) << int(c.command);
        if (n) {
            EXPECT_EQ(n->message, platform::WM_BOOT_NORESPONSE);
            EXPECT_EQ(n->wParam, c.command);
            EXPECT_TRUE(n->payload.empty());
        }
        // Only once.
        m_engine.TransmitStep();
        m_engine.ReceiveStep();
        EXPECT_FALSE(m_recorder.WaitNext(0ms).has_value()) << int(c.command);
    }
}

TEST_F(EngineSteps, AnswerAfterTheLastTryRanOutIsStillTaken)
{
    m_peer.SetResponder(UdpPeer::EchoCommand());
    ASSERT_TRUE(m_engine.BuildRequest(CMD_ERASE, 1, 50));
    SendAndWait();
    std::this_thread::sleep_for(80ms);
    m_engine.TransmitStep();  // tries spent, time-out over: the give-up is raised...
    m_engine.ReceiveStep();   // ...but the answer arrives first
    const auto n = m_recorder.WaitNext(0ms);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->message, platform::WM_BOOT_RESPONSE);
    EXPECT_EQ(n->wParam, CMD_ERASE);
    for (int i = 0; i < 3; ++i) {
        m_engine.TransmitStep();
        m_engine.ReceiveStep();
    }
    EXPECT_EQ(m_recorder.Count(), 1u) << "a give-up followed the answer";
}

TEST_F(EngineSteps, LastTryIsGivenItsWholeTimeOut)
{
    // A device that needs longer than a couple of worker cycles for its
    // answer to the last try (a long erase, an answer in several pieces) is
    // still in time until that try's time-out has run out.
    ASSERT_TRUE(m_engine.BuildRequest(CMD_ERASE, 1, 400));
    const auto sent = std::chrono::steady_clock::now();
    SendAndWait();
    while (std::chrono::steady_clock::now() - sent < 250ms) {
        m_engine.ReceiveStep();
        m_engine.TransmitStep();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(m_recorder.Count(), 0u) << "given up before the last try's time-out ran out";
    EXPECT_TRUE(m_engine.IsRequestPending());
    std::this_thread::sleep_for(250ms);
    m_engine.TransmitStep();
    m_engine.ReceiveStep();
    const auto n = m_recorder.WaitNext(0ms);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->message, platform::WM_BOOT_NORESPONSE);
    EXPECT_EQ(n->wParam, CMD_ERASE);
}

TEST_F(EngineSteps, RequestBuiltWhileAwaitingGoesOutWhenThePendingDeadlinePasses)
{
    ASSERT_TRUE(m_engine.BuildRequest(CMD_ERASE, 3, 300));
    const auto beforeFirstSend = std::chrono::steady_clock::now();
    SendAndWait();
    ASSERT_TRUE(m_engine.BuildRequest(CMD_BOOT_INFO, 30, 200));
    m_engine.TransmitStep();
    // Checked only when this machine was quick enough for it to mean something.
    if (std::chrono::steady_clock::now() - beforeFirstSend < 250ms) {
        EXPECT_EQ(m_engine.m_triesLeft, 30) << "sent before the earlier frame's time-out ran out";
    }
    std::this_thread::sleep_for(350ms);
    SendAndWait();
    EXPECT_EQ(m_engine.m_triesLeft, 29);
    EXPECT_EQ(m_peer.Received().back().body, Bytes{CMD_BOOT_INFO});
}

TEST_F(EngineSteps, RequestWithoutTriesIsNeverSent)
{
    ASSERT_TRUE(m_engine.BuildRequest(CMD_ERASE, 0, 10));
    for (int i = 0; i < 3; ++i) {
        m_engine.TransmitStep();
        m_engine.ReceiveStep();
    }
    EXPECT_FALSE(PeerGetsMore(0));
    EXPECT_EQ(m_recorder.Count(), 0u);
}
