// A program that stops before its work is done winds the engine down:
// nothing more goes out, the request in flight still gets its answer (or
// its time-out), and the device's last acknowledged batch is known. Steps
// driven by hand over a real UDP link.
#include "tests/core/udp_engine_fixture.h"

#include <thread>

using namespace vexlo_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

class WindDown : public UdpEngineTest {
protected:
    // Steps the engine until its request has ended or `limit` has passed.
    void StepUntilIdle(std::chrono::milliseconds limit)
    {
        const auto until = Clock::now() + limit;
        while (m_engine.IsRequestPending() && Clock::now() < until) {
            m_engine.ReceiveStep();
            m_engine.TransmitStep();
            std::this_thread::sleep_for(1ms);
        }
    }
};

}  // namespace

TEST_F(WindDown, RequestNotYetSentIsDroppedAndNoneIsRepeated)
{
    // Built, not yet sent: nothing goes out.
    ASSERT_TRUE(m_engine.BuildRequest(CMD_ERASE, 3, 100));
    m_engine.WindDown();
    StepUntilIdle(kLong);
    EXPECT_FALSE(m_engine.IsRequestPending());
    EXPECT_EQ(m_engine.RequestSends(), 0);
    EXPECT_EQ(m_peer.ReceivedCount(), 0u);

    // Sent to a silent device: given its time-out, then ended without a
    // repeat and without a give-up notice.
    m_engine.ResetTransaction();
    ASSERT_TRUE(m_engine.BuildRequest(CMD_ERASE, 3, 100));
    // The time-out runs from the send: taken before it, the bound below
    // holds however long a loaded machine takes to see the datagram arrive.
    const auto start = Clock::now();
    SendAndWait();
    m_engine.WindDown();
    StepUntilIdle(kLong);
    EXPECT_FALSE(m_engine.IsRequestPending());
    EXPECT_GE(Clock::now() - start, 90ms) << "the request in flight was not given its time-out";
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_FALSE(m_peer.WaitForCount(2, 200ms)) << "a repeat went out while winding down";
    EXPECT_EQ(m_engine.RequestSends(), 1);
    EXPECT_EQ(m_recorder.Count(), 0u);
}

TEST_F(WindDown, AnswerInFlightIsPostedAndStartsNoFollowUp)
{
    m_peer.SetResponder(UdpPeer::EchoCommand({1, 7}));
    ASSERT_TRUE(m_engine.BuildRequest(CMD_BOOT_INFO, 30, 200));
    SendAndWait();
    m_engine.WindDown();
    StepUntilIdle(kLong);
    const auto n = m_recorder.WaitNext(0ms);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->message, platform::WM_BOOT_RESPONSE);
    EXPECT_EQ(n->wParam, CMD_BOOT_INFO);
    // The application info that follows a bootloader answer is not asked.
    EXPECT_EQ(m_engine.m_command, CMD_BOOT_INFO);
    EXPECT_FALSE(m_peer.WaitForCount(2, 200ms));

    // Back to normal after a reset: the follow-up comes again.
    m_engine.ResetTransaction();
    ASSERT_TRUE(m_engine.BuildRequest(CMD_BOOT_INFO, 30, 200));
    SendAndWait();
    m_engine.ReceiveStep();
    EXPECT_EQ(m_engine.m_command, CMD_APP_INFO);
}

TEST_F(WindDown, ProgrammingEndsAtTheBatchInFlightAndCountsWhatWasAcknowledged)
{
    LoadRecords(40);  // 41 records: batches of 11, 11, 11, 8
    m_peer.SetResponder(UdpPeer::EchoCommand());
    ASSERT_TRUE(m_engine.BuildRequest(CMD_PROGRAM, 3, 2000));
    SendAndWait();
    m_engine.ReceiveStep();  // batch 1 answered, batch 2 built
    EXPECT_EQ(m_engine.RecordsAcknowledged(), 11);
    SendAndWait();  // batch 2 in flight
    m_engine.WindDown();
    StepUntilIdle(kLong);
    EXPECT_EQ(m_engine.RecordsAcknowledged(), 22);
    EXPECT_FALSE(m_peer.WaitForCount(3, 200ms)) << "batch 3 went out while winding down";
    EXPECT_EQ(m_recorder.Count(), 0u) << "an unfinished run reported its end";
}
