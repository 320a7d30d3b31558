// The engine's request trace: one Sent for every request frame that goes on
// the wire (numbered by try), one Answered for the answer taken, at the try
// sent last, told before the answer is posted. A lister of the tries
// (vexlo-cli -v) relies on exactly that, also for requests that pass
// quicker than anyone could look at the transaction fields.
#include "tests/core/udp_engine_fixture.h"

#include <mutex>
#include <string>
#include <vector>

using namespace vexlo_test;
using namespace std::chrono_literals;

namespace {

struct TraceEntry {
    std::string kind;  // "sent" or "answered"
    std::uint8_t command;
    std::uint16_t attempt;
    std::uint16_t tries;           // 0 for an answer
    std::size_t postedBefore;      // notifications posted when it was told

    bool operator==(const TraceEntry& o) const
    {
        return kind == o.kind && command == o.command && attempt == o.attempt && tries == o.tries &&
               postedBefore == o.postedBefore;
    }
};

std::ostream& operator<<(std::ostream& out, const TraceEntry& e)
{
    return out << e.kind << " " << int(e.command) << " try " << e.attempt << "/" << e.tries << " after "
               << e.postedBefore << " posts";
}

class TraceRecorder final : public protocol::IRequestTrace {
public:
    explicit TraceRecorder(const NotificationRecorder& posts) : m_posts(posts) {}
    void Sent(std::uint8_t command, std::uint16_t attempt, std::uint16_t tries) override
    {
        Add({"sent", command, attempt, tries, m_posts.Count()});
    }
    void Answered(std::uint8_t command, std::uint16_t attempt) override
    {
        Add({"answered", command, attempt, 0, m_posts.Count()});
    }
    std::vector<TraceEntry> Entries() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }

private:
    void Add(TraceEntry entry)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(std::move(entry));
    }
    const NotificationRecorder& m_posts;
    mutable std::mutex m_mutex;
    std::vector<TraceEntry> m_entries;
};

class RequestTrace : public UdpEngineTest {
protected:
    void SetUp() override
    {
        UdpEngineTest::SetUp();
        m_engine.SetRequestTrace(&m_trace);
    }
    TraceRecorder m_trace{m_recorder};
};

}  // namespace

TEST_F(RequestTrace, EverySendAndTheAnswerAtTheTrySentLast)
{
    // The device ignores the first erase request and answers the second.
    int erases = 0;
    m_peer.SetResponder([&erases](const UdpPeer::Datagram& d) -> std::vector<Bytes> {
        if (!d.body || (d.body->at(0) == CMD_ERASE && ++erases == 1))
            return {};
        return {MakeFrame(d.body->at(0))};
    });
    m_engine.StartWorker(&m_recorder);
    ASSERT_TRUE(m_engine.BuildRequest(CMD_ERASE, 2, 150));
    ASSERT_TRUE(m_recorder.WaitNext(kLong).has_value());
    EXPECT_EQ(m_trace.Entries(), (std::vector<TraceEntry>{{"sent", CMD_ERASE, 1, 2, 0},
                                                          {"sent", CMD_ERASE, 2, 2, 0},
                                                          {"answered", CMD_ERASE, 2, 0, 0}}));
}

TEST_F(RequestTrace, SilentDeviceEverySendThenTheGiveUp)
{
    m_engine.StartWorker(&m_recorder);
    ASSERT_TRUE(m_engine.BuildRequest(CMD_READ_CRC, 3, 60));
    const auto n = m_recorder.WaitNext(kLong);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->message, platform::WM_BOOT_NORESPONSE);
    EXPECT_EQ(m_trace.Entries(), (std::vector<TraceEntry>{{"sent", CMD_READ_CRC, 1, 3, 0},
                                                          {"sent", CMD_READ_CRC, 2, 3, 0},
                                                          {"sent", CMD_READ_CRC, 3, 3, 0}}));
}

TEST_F(RequestTrace, EveryProgrammingBatchAndItsAnswer)
{
    // 40 records: 4 batches, each answered at once and listed, though the
    // whole run takes a few milliseconds. The first send of batch 3 is
    // not answered, so batch 3 is sent twice and answered at try 2.
    LoadRecords(40);
    int programs = 0;
    m_peer.SetResponder([&programs](const UdpPeer::Datagram& d) -> std::vector<Bytes> {
        if (!d.body || (d.body->at(0) == CMD_PROGRAM && ++programs == 3))
            return {};
        return {MakeFrame(d.body->at(0))};
    });
    m_engine.StartWorker(&m_recorder);
    ASSERT_TRUE(m_engine.BuildRequest(CMD_PROGRAM, 3, 150));
    ASSERT_TRUE(m_recorder.WaitNext(kLong).has_value());
    EXPECT_EQ(m_trace.Entries(), (std::vector<TraceEntry>{{"sent", CMD_PROGRAM, 1, 3, 0},
                                                          {"answered", CMD_PROGRAM, 1, 0, 0},
                                                          {"sent", CMD_PROGRAM, 1, 3, 0},
                                                          {"answered", CMD_PROGRAM, 1, 0, 0},
                                                          {"sent", CMD_PROGRAM, 1, 3, 0},
                                                          {"sent", CMD_PROGRAM, 2, 3, 0},
                                                          {"answered", CMD_PROGRAM, 2, 0, 0},
                                                          {"sent", CMD_PROGRAM, 1, 3, 0},
                                                          {"answered", CMD_PROGRAM, 1, 0, 0}}));
    EXPECT_EQ(m_peer.ReceivedCount(), 5u);
}
