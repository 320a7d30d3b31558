// Answers that belong to another request, a reconnection in the middle of a
// request, and the wrap of the 32-bit tick count: none of them may end a
// request with the wrong answer, shift the answers of a programming run, or
// stall a request.
#include "platform/tick.h"
#include "tests/core/udp_engine_fixture.h"

#include <atomic>
#include <thread>

using namespace vexlo_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

class StaleAnswers : public UdpEngineTest {
protected:
    // Runs receive and transmit steps by hand until the engine has posted
    // `count` notifications or `limit` has passed.
    void StepUntilPosted(std::size_t count, std::chrono::milliseconds limit)
    {
        const auto until = Clock::now() + limit;
        while (m_recorder.Count() < count && Clock::now() < until) {
            m_engine.ReceiveStep();
            m_engine.TransmitStep();
            std::this_thread::sleep_for(1ms);
        }
    }

    std::vector<Bytes> ProgramBodies() const
    {
        std::vector<Bytes> bodies;
        for (const auto& d : m_peer.Received())
            if (d.body && d.body->at(0) == CMD_PROGRAM)
                bodies.push_back(*d.body);
        return bodies;
    }
};

}  // namespace

TEST_F(StaleAnswers, AnswerWaitingBeforeTheFirstSendIsNotTheAnswer)
{
    // A device that answered the same command twice: the second answer is
    // already waiting when the next request of that command goes out, and
    // the device ignores that request. It must be given up, not answered.
    m_peer.SetResponder([](const UdpPeer::Datagram& d) -> std::vector<Bytes> {
        if (!d.body)
            return {};
        return {MakeFrame(CMD_ERASE), MakeFrame(CMD_ERASE)};
    });
    ASSERT_TRUE(m_engine.BuildRequest(CMD_ERASE, 1, 100));
    SendAndWait();
    std::this_thread::sleep_for(50ms);  // both answers are on the socket
    StepUntilPosted(1, kLong);
    ASSERT_EQ(m_recorder.Count(), 1u);
    EXPECT_EQ(m_recorder.WaitNext(0ms)->message, platform::WM_BOOT_RESPONSE);

    m_peer.SetResponder({});  // silent from now on
    ASSERT_TRUE(m_engine.BuildRequest(CMD_ERASE, 1, 100));
    StepUntilPosted(2, kLong);
    const auto n = m_recorder.WaitNext(0ms);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->message, platform::WM_BOOT_NORESPONSE) << "the duplicate was taken as the answer";
}

TEST_F(StaleAnswers, FrameBeforeTheRequestWentOutIsNotItsAnswer)
{
    // The answer to an interrupted request arrives after a reconnection,
    // before the new request of the same command has been sent.
    m_peer.SetResponder(UdpPeer::EchoCommand({1, 1}));
    ASSERT_TRUE(m_engine.BuildRequest(CMD_READ_CRC, 3, 5000));
    SendAndWait();
    std::this_thread::sleep_for(50ms);
    m_engine.ResetTransaction();
    ASSERT_TRUE(m_engine.BuildRequest(CMD_READ_CRC, 3, 5000));
    m_engine.ReceiveStep();  // the old answer is read before the new send
    EXPECT_EQ(m_recorder.Count(), 0u);
    m_peer.SetResponder(UdpPeer::EchoCommand({2, 2}));
    StepUntilPosted(1, kLong);
    const auto n = m_recorder.WaitNext(0ms);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->wParam, CMD_READ_CRC);
    EXPECT_EQ(n->payload, (Bytes{2, 2}));
}

TEST_F(StaleAnswers, DuplicatedProgrammingAnswersDoNotShiftTheRun)
{
    // Every programming answer arrives twice (the network duplicates it),
    // the copy already waiting when the next batch goes out. Programming
    // completes once, after the last batch, and the CRC request that
    // follows gets its own answer, not a programming answer. The steps are
    // driven by hand so that the copy is on the socket before the engine
    // reads the first: a copy that comes later still cannot be told from
    // an answer (the verification stands behind that case).
    LoadRecords(40);  // 41 records: 4 batches
    m_peer.SetResponder([](const UdpPeer::Datagram& d) -> std::vector<Bytes> {
        if (!d.body)
            return {};
        const std::uint8_t command = d.body->at(0);
        if (command == CMD_PROGRAM)
            return {MakeFrame(command), MakeFrame(command)};
        return {MakeFrame(command, command == CMD_READ_CRC ? Bytes{0x3C, 0x5A} : Bytes{})};
    });
    ASSERT_TRUE(m_engine.BuildRequest(CMD_PROGRAM, 3, 2000));
    for (int batch = 0; batch < 10 && m_recorder.Count() == 0; ++batch) {
        SendAndWait();  // returns once both answers are on the socket
        m_engine.ReceiveStep();
    }
    auto n = m_recorder.WaitNext(0ms);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->message, platform::WM_BOOT_RESPONSE);
    EXPECT_EQ(n->wParam, CMD_PROGRAM);
    EXPECT_EQ(ProgramBodies().size(), 4u);
    ASSERT_TRUE(m_engine.BuildRequest(CMD_READ_CRC, 3, 2000));
    SendAndWait();
    StepUntilPosted(2, kLong);
    n = m_recorder.WaitNext(0ms);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->message, platform::WM_BOOT_RESPONSE);
    EXPECT_EQ(n->wParam, CMD_READ_CRC) << "a programming answer ended the CRC request";
    EXPECT_EQ(n->payload, (Bytes{0x3C, 0x5A}));
    StepUntilPosted(3, 300ms);
    EXPECT_EQ(m_recorder.Count(), 2u);
}

TEST_F(StaleAnswers, BatchAfterARepeatWaitsForTheSecondAnswer)
{
    // The device answers the first send of batch 2 late (after the try's
    // time-out) and the repeat at once: two answers to one batch. Batch 3
    // goes out only once the late one has come and been dropped, so it is
    // not taken as batch 3's answer.
    LoadRecords(40);
    std::atomic<int> programSends{0};
    std::atomic<bool> lateSent{false};
    UdpPeer* peer = &m_peer;
    m_peer.SetResponder([&, peer](const UdpPeer::Datagram& d) -> std::vector<Bytes> {
        if (!d.body)
            return {};
        const std::uint8_t command = d.body->at(0);
        if (command == CMD_PROGRAM && ++programSends == 2) {
            peer->SendLater(MakeFrame(command), 300ms);
            lateSent = true;
            return {};
        }
        return {MakeFrame(command, command == CMD_READ_CRC ? Bytes{0x3C, 0x5A} : Bytes{})};
    });
    m_engine.StartWorker(&m_recorder);
    ASSERT_TRUE(m_engine.BuildRequest(CMD_PROGRAM, 3, 200));
    auto n = m_recorder.WaitNext(kLong);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->wParam, CMD_PROGRAM);
    const auto batches = m_peer.Received();
    // Batch 1, batch 2 twice, batches 3 and 4.
    ASSERT_EQ(ProgramBodies().size(), 5u);
    const auto repeatAt = batches[2].at;
    const auto batch3At = batches[3].at;
    EXPECT_GE(batch3At - repeatAt, 280ms - 200ms) << "batch 3 left before the late answer could be dropped";
    ASSERT_TRUE(m_engine.BuildRequest(CMD_READ_CRC, 3, 2000));
    n = m_recorder.WaitNext(kLong);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->wParam, CMD_READ_CRC);
    EXPECT_EQ(n->payload, (Bytes{0x3C, 0x5A}));
    EXPECT_GE(m_engine.DroppedFrames(), 1u);
}

TEST_F(StaleAnswers, ReconnectStartsFromACleanTransaction)
{
    // An erase to a silent device is interrupted 200 ms in (Disconnect);
    // the next Connect's first CMD_BOOT_INFO must go out at once, not when
    // the erase's 30 s time-out would have run out, and the erase's give-up
    // must never be reported.
    ASSERT_TRUE(m_engine.BuildRequest(CMD_ERASE, 2, 30000));
    SendAndWait();
    m_engine.ResetTransaction();
    m_peer.SetResponder(UdpPeer::EchoCommand({1, 7}));
    ASSERT_TRUE(m_engine.BuildRequest(CMD_BOOT_INFO, 30, 200));
    const auto start = Clock::now();
    SendAndWait();
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_EQ(m_peer.Received().back().body, Bytes{CMD_BOOT_INFO});
    StepUntilPosted(1, kLong);
    const auto n = m_recorder.WaitNext(0ms);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->message, platform::WM_BOOT_RESPONSE);
    EXPECT_EQ(n->wParam, CMD_BOOT_INFO);
}

TEST_F(StaleAnswers, GiveUpRaisedBeforeAReconnectIsNotReported)
{
    ASSERT_TRUE(m_engine.BuildRequest(CMD_ERASE, 1, 30));
    SendAndWait();
    std::this_thread::sleep_for(60ms);
    m_engine.TransmitStep();  // the give-up is raised, not yet posted
    ASSERT_TRUE(m_engine.IsRequestPending());
    m_engine.ResetTransaction();
    EXPECT_FALSE(m_engine.IsRequestPending());
    m_engine.ReceiveStep();
    EXPECT_EQ(m_recorder.Count(), 0u);
}

// The tick count near its wrap: a PC that has been on for 49.7 days.
struct WrapCase {
    const char* name;
    std::uint32_t startBelowWrap;  // the tick count at the first send is 2^32 minus this
    std::uint16_t timeoutMs;
};

class TickWrap : public StaleAnswers, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(TickWrap, RepeatsComeOneTimeOutApartAndTheGiveUpAfterTheLast)
{
    const WrapCase& c = GetParam();
    platform::SetTickCount(0u - c.startBelowWrap);
    m_engine.StartWorker(&m_recorder);
    ASSERT_TRUE(m_engine.BuildRequest(CMD_ERASE, 2, c.timeoutMs));
    const auto n = m_recorder.WaitNext(kLong);
    ASSERT_TRUE(n.has_value()) << "neither repeated nor given up";
    EXPECT_EQ(n->message, platform::WM_BOOT_NORESPONSE);
    const auto sends = m_peer.Received();
    ASSERT_EQ(sends.size(), 2u);
    const auto gap = sends[1].at - sends[0].at;
    EXPECT_GE(gap, std::chrono::milliseconds(c.timeoutMs - 50)) << "the repeat came early";
    EXPECT_GE(n->at - sends[1].at, std::chrono::milliseconds(c.timeoutMs - 50)) << "given up early";
}

INSTANTIATE_TEST_SUITE_P(NearTheWrap, TickWrap,
                         ::testing::Values(
                             // The deadline overflows past 2^32.
                             WrapCase{"DeadlineBeyondTheWrap", 100, 400},
                             // The deadline falls just before the wrap; the
                             // count has wrapped when it is reached.
                             WrapCase{"DeadlineJustBeforeTheWrap", 500, 400}),
                         [](const ::testing::TestParamInfo<WrapCase>& info) { return std::string(info.param.name); });

TEST_F(StaleAnswers, PromptStopReturnsOnceTheWorkerHasLeftItsLoop)
{
    m_engine.StartWorker(&m_recorder);
    std::this_thread::sleep_for(20ms);
    const auto start = Clock::now();
    m_engine.StopWorkerPromptly();
    EXPECT_LT(Clock::now() - start, 300ms);
    EXPECT_FALSE(m_engine.IsWorkerRunning());
    EXPECT_TRUE(m_engine.m_exited);
}
