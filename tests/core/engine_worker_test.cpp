// The engine with its worker thread against a peer on a real UDP socket:
// answers, repeats and give-ups in time, the follow-up requests the worker
// builds by itself, and starting and stopping the worker. Each test stops
// the worker once, which takes a second.
#include "platform/file_chooser.h"
#include "tests/core/udp_engine_fixture.h"

#include <atomic>
#include <thread>

using namespace vexlo_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

class EngineWorker : public UdpEngineTest {
protected:
    static long Ms(Clock::duration d)
    {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    }

    // Starts the worker with a peer that answers every request, builds a
    // request and waits for its answer's notification.
    void ExpectAnsweredRequest(std::uint8_t command, std::uint16_t tries, std::uint16_t timeoutMs)
    {
        m_peer.SetResponder(UdpPeer::EchoCommand());
        m_engine.StartWorker(&m_recorder);
        ASSERT_TRUE(m_engine.BuildRequest(command, tries, timeoutMs));
        const auto n = m_recorder.WaitNext(kLong);
        ASSERT_TRUE(n.has_value());
        EXPECT_EQ(n->message, platform::WM_BOOT_RESPONSE);
        EXPECT_EQ(n->wParam, command);
    }
};

}  // namespace

TEST_F(EngineWorker, AnswerToTheFirstSendEndsTheRequest)
{
    ASSERT_NO_FATAL_FAILURE(ExpectAnsweredRequest(CMD_ERASE, 5, 5000));
    int done = 0;
    int total = 0;
    m_engine.GetProgress(done, total);
    EXPECT_EQ(done, 5);
    EXPECT_EQ(total, 5);
    // One send, and nothing after the answer.
    EXPECT_FALSE(m_peer.WaitForCount(2, 300ms));
    EXPECT_EQ(m_recorder.Count(), 1u);
}

TEST_F(EngineWorker, SilentPeerGetsEveryTryThenTheRequestIsGivenUp)
{
    const int tries = 4;
    const auto timeout = 200ms;
    m_engine.StartWorker(&m_recorder);
    ASSERT_TRUE(m_engine.BuildRequest(CMD_BOOT_INFO, tries, static_cast<std::uint16_t>(timeout.count())));
    const auto n = m_recorder.WaitNext(kLong);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->message, platform::WM_BOOT_NORESPONSE);
    EXPECT_EQ(n->wParam, CMD_BOOT_INFO);

    const auto sends = m_peer.Received();
    ASSERT_EQ(sends.size(), static_cast<std::size_t>(tries));
    for (const auto& s : sends)
        EXPECT_EQ(s.body, Bytes{CMD_BOOT_INFO});
    // A repeat comes only after the time-out; the give-up about N x T after
    // the first send, the last try having had its whole time-out too. The peer may note an arrival late on a busy
    // machine, so the lower bounds keep some slack, the upper one a lot.
    const long span = Ms(sends.back().at - sends.front().at);
    const long givenUp = Ms(n->at - sends.front().at);
    const long expected = (tries - 1) * static_cast<long>(timeout.count());
    EXPECT_GE(span, expected - 100);
    EXPECT_GE(givenUp, expected + static_cast<long>(timeout.count()) - 100);
    EXPECT_LT(givenUp, expected + static_cast<long>(timeout.count()) + 3000);
    int done = 0;
    int total = 0;
    m_engine.GetProgress(done, total);
    EXPECT_EQ(done, tries);
    EXPECT_EQ(total, tries);

    // Run Application to a silent device: sent once, whatever the tries
    // asked, and no message.
    ASSERT_TRUE(m_engine.BuildRequest(CMD_RUN_APP, 7, 900));
    ASSERT_TRUE(m_peer.WaitForCount(tries + 1, kLong));
    // Image info: its tries are sent, and its give-up is not reported either.
    ASSERT_TRUE(m_engine.BuildRequest(CMD_IMAGE_INFO, 2, 50));
    ASSERT_TRUE(m_peer.WaitForCount(tries + 3, kLong));
    EXPECT_FALSE(m_peer.WaitForCount(tries + 4, 400ms));
    EXPECT_FALSE(m_recorder.WaitNext(0ms).has_value());
    const auto all = m_peer.Received();
    EXPECT_EQ(all[tries].body, Bytes{CMD_RUN_APP});
    EXPECT_EQ(all[tries + 1].body->at(0), CMD_IMAGE_INFO);
}

TEST_F(EngineWorker, BootInfoAnswerIsFollowedByApplicationInfo)
{
    const Bytes bootVersion{1, 200};
    const Bytes appInfo{2, 3, 4, 5, 0x78, 0x56, 0x34, 0x12};
    m_peer.SetResponder([&](const UdpPeer::Datagram& d) -> std::vector<Bytes> {
        if (!d.body)
            return {};
        if (d.body->at(0) == CMD_BOOT_INFO)
            return {MakeFrame(CMD_BOOT_INFO, bootVersion)};
        return {MakeFrame(CMD_APP_INFO, appInfo)};
    });
    std::atomic<int> commandAtFirstPost{-1};
    m_recorder.SetPostHook([&](const Notification& n) {
        if (n.wParam == CMD_BOOT_INFO)
            commandAtFirstPost = m_engine.m_command;
    });
    m_engine.StartWorker(&m_recorder);
    ASSERT_TRUE(m_engine.BuildRequest(CMD_BOOT_INFO, 30, 200));

    const auto first = m_recorder.WaitNext(kLong);
    ASSERT_TRUE(first.has_value());
    const auto second = m_recorder.WaitNext(kLong);
    ASSERT_TRUE(second.has_value());
    // The first payload is its own copy, unchanged by the answer decoded after it.
    EXPECT_EQ(first->wParam, CMD_BOOT_INFO);
    EXPECT_EQ(first->payload, bootVersion);
    EXPECT_EQ(commandAtFirstPost, CMD_APP_INFO);
    EXPECT_EQ(second->message, platform::WM_BOOT_RESPONSE);
    EXPECT_EQ(second->wParam, CMD_APP_INFO);
    EXPECT_EQ(second->payload, appInfo);
    const auto sends = m_peer.Received();
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[1].body, Bytes{CMD_APP_INFO});
    EXPECT_EQ(m_engine.m_tries, 30);
}

TEST_F(EngineWorker, ProgrammingStreamsEveryBatchAndReportsCompletionOnce)
{
    HexText hex;
    hex.Add(VersionMarkerRecord()).Add(VersionRecord(1, 2, 3, 4, 5));
    for (int i = 0; i < 24; ++i)
        hex.AddData(static_cast<std::uint16_t>(i * 16), Bytes(16, static_cast<std::uint8_t>(i)));
    hex.AddLine("");
    // Long records full of escaped bytes travel in batches of their own.
    for (int i = 0; i < 3; ++i)
        hex.AddData(0x1010, Bytes(255, 0x10));
    hex.Add(CrcRecord(0, 0x2000, 0x4321)).Add(EofRecord());
    LoadImage(hex.Text("\r\n"));

    ASSERT_NO_FATAL_FAILURE(ExpectAnsweredRequest(CMD_PROGRAM, 3, 2000));
    EXPECT_FALSE(m_recorder.WaitNext(300ms).has_value()) << "more than one message";

    std::vector<Bytes> sent;
    const auto sends = m_peer.Received();
    for (const auto& s : sends) {
        ASSERT_TRUE(s.body.has_value());
        EXPECT_LE(s.bytes.size(), CFlashEngine::kAreaSize);
        const auto records = SplitRecords(Bytes(s.body->begin() + 1, s.body->end()));
        ASSERT_TRUE(records.has_value());
        sent.insert(sent.end(), records->begin(), records->end());
    }
    // 11, 11, the last 4 short records with a long one, a long one alone,
    // the last long one with the CRC and EOF records.
    EXPECT_EQ(sends.size(), 5u);
    EXPECT_EQ(sent, hex.Records());
    int done = 0;
    int total = 0;
    m_engine.GetProgress(done, total);
    EXPECT_EQ(total, 30);  // up to the CRC record
    EXPECT_EQ(done, 31);   // every record line
    m_engine.StopWorker();  // the transaction fields are the worker's while it runs
    EXPECT_TRUE(m_engine.m_firstBatch) << "the next run would not start at the first record";
}

TEST_F(EngineWorker, LoadingAnImageWhileBatchesStreamIsSafe)
{
    // The window gives Load back while programming runs, so a new image can
    // arrive while the worker reads the old one for the next batch.
    const auto image = [](int records, std::uint8_t fill) {
        HexText hex;
        for (int i = 0; i < records; ++i)
            hex.AddData(static_cast<std::uint16_t>(i * 16), Bytes(16, fill));
        return hex.Add(EofRecord()).Text();
    };
    const std::string first = m_dir.Write("first.hex", image(700, 0x11));
    const std::string second = m_dir.Write("second.hex", image(300, 0x22));
    platform::FixedFileChooser chooser(first);
    m_engine.m_image.SetFileChooser(&chooser);
    ASSERT_TRUE(m_engine.LoadImage());

    m_peer.SetResponder(UdpPeer::EchoCommand());
    m_engine.StartWorker(&m_recorder);
    ASSERT_TRUE(m_engine.BuildRequest(CMD_PROGRAM, 3, 2000));
    ASSERT_TRUE(m_peer.WaitForCount(3, kLong));
    for (int i = 0; i < 6; ++i) {
        chooser.SetPath(i % 2 ? first : second);
        EXPECT_TRUE(m_engine.LoadImage()) << m_engine.LoadError();
        std::this_thread::sleep_for(5ms);
    }
    // The last load ends the run one way or another; wait until all is quiet.
    const auto deadline = Clock::now() + kLong;
    while (m_engine.IsRequestPending() && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(m_engine.IsRequestPending());
    m_engine.StopWorker();
    EXPECT_EQ(m_engine.m_image.m_path, first);
    EXPECT_EQ(m_engine.m_image.m_info.recordCount, 701);
    for (const auto& d : m_peer.Received())
        EXPECT_TRUE(d.body.has_value()) << "a damaged frame went out";
}

TEST_F(EngineWorker, SecondStartOnlyReplacesTheTarget)
{
    NotificationRecorder other;
    m_engine.StartWorker(&m_recorder);
    const auto worker = m_engine.m_thread.get_id();
    m_engine.StartWorker(&other);
    EXPECT_EQ(m_engine.m_thread.get_id(), worker);
    EXPECT_EQ(m_engine.NotifyTarget(), &other);

    m_peer.SetResponder(UdpPeer::EchoCommand());
    ASSERT_TRUE(m_engine.BuildRequest(CMD_ERASE, 2, 5000));
    ASSERT_TRUE(other.WaitNext(kLong).has_value());
    EXPECT_EQ(m_recorder.Count(), 0u);
    EXPECT_EQ(m_peer.ReceivedCount(), 1u) << "two workers sent the request";
    m_engine.StopWorker();  // before `other` goes
}

TEST_F(EngineWorker, StopWaitsOneSecondThenJoins)
{
    auto start = Clock::now();
    m_engine.StopWorker();  // no worker: at once
    EXPECT_LT(Ms(Clock::now() - start), 500);

    m_engine.StartWorker(&m_recorder);
    // A request awaiting its answer stays current across the stop.
    ASSERT_TRUE(m_engine.BuildRequest(CMD_ERASE, 3, 60000));
    ASSERT_TRUE(m_peer.WaitForCount(1, kLong));
    start = Clock::now();
    m_engine.StopWorker();
    const long took = Ms(Clock::now() - start);
    EXPECT_GE(took, 1000);
    EXPECT_LT(took, 5000);
    EXPECT_FALSE(m_engine.IsWorkerRunning());
    EXPECT_TRUE(m_engine.m_exited);
    EXPECT_EQ(m_engine.m_command, CMD_ERASE);
    EXPECT_EQ(m_engine.m_triesLeft, 2);
    EXPECT_EQ(m_engine.m_txState, CFlashEngine::TX_AWAITING);
    EXPECT_EQ(m_recorder.Count(), 0u);
}
