// The window's behaviour against the simulated TQX-5 over UDP, as a
// technician uses it, with the engine's worker running and the test host's
// loop delivering its notifications and timers: Connect, Load Hex File,
// Erase-Program-Verify with the buttons after each step and the device's
// version checked, Verify, Verify against another build, Run Application, a
// device that stops answering, Bootloader Ver and Disconnect; then a 256
// KiB image with more records than 16 bits count, watched on the progress
// bar and compared with the simulator's flash; the serial option against
// the simulator on a pseudo-terminal. Then, each on a device of its own: an
// answer of the last connection still queued at Disconnect and at Connect,
// Load Hex File while the application information after Connect runs, and
// an operation waiting behind a request that is given up.
#include "app/launch_options.h"
#include "app/resource_ids.h"
#include "app/vexlo_dlg.h"
#include "sim/sim_servers.h"
#include "test_dialog_host.h"
#include "test_image.h"
#include "tests/core/frame_check.h"
#include "tests/core/temp_dir.h"
#include "tests/core/udp_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

using namespace res;
using namespace windowtest;

namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;
const std::vector<std::string> kConnectedLog = {
    "Device connected",
    "Bootloader Firmware Version: 1.7",
    "Device: Firmware Version present: 1.0",
    "Device: Hardware Version present: 1;0",
    "Device: Build number present: 0100",
};
// The application information of the test images (ImageSpec's defaults).
const std::vector<std::string> kImageOnDevice = {
    "Device: Firmware Version present: 1.2",
    "Device: Hardware Version present: 3;4",
    "Device: Build number present: 1234",
};
const std::string kNoResponse = "No Response from the device. Operation failed";

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

sim::SimOptions Delayed(std::uint32_t answerDelayMs)
{
    sim::SimOptions options;
    options.answerDelayMs = answerDelayMs;
    return options;
}

// Points the window's UDP link at `port` on this machine.
void UseUdp(CVexloDlg& dlg, std::uint16_t port)
{
    LaunchOptions launch;
    launch.udp = UdpTarget{kLoopback, port};
    dlg.ApplyLaunchOptions(launch);
}

// A window of its own on a simulated device of its own, over UDP, that
// answers every request `answerDelayMs` late.
struct OwnSession {
    sim::CSimDevice device;
    sim::CSimUdpServer server{device};
    TestWindow window;

    explicit OwnSession(std::uint32_t answerDelayMs) : device(Delayed(answerDelayMs)) {}
    // Starts the device, clicks Connect and runs the window until its log
    // has `line`.
    ::testing::AssertionResult ConnectUntil(const std::string& line)
    {
        std::string why;
        if (!server.Start("127.0.0.1", 0, why))
            return ::testing::AssertionFailure() << why;
        UseUdp(window.dlg, server.Port());
        if (!window.Click(IDC_CONNECT))
            return ::testing::AssertionFailure() << "Connect took no click";
        if (!window.host.RunUntil([&] { return LogHas(window.dlg, line); }, kAnswerTimeoutMs))
            return ::testing::AssertionFailure() << "no \"" << line << "\": " << LogDump(window.dlg);
        return ::testing::AssertionSuccess();
    }
};

// Holds the window's thread, without handling anything, until the engine
// has ended its request (its notification is then posted and waiting), as a
// window busy with something else would. False when it never ends.
bool HoldUntilRequestEnds(const CVexloDlg& dlg)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
    while (dlg.m_engine.IsRequestPending()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Whether the simulator's flash holds exactly the image: its program bytes
// where they load, its version record, and nothing else.
::testing::AssertionResult FlashEqualsImage(const sim::CSimDevice& device, const TestImage& image)
{
    const sim::CSimFlash flash = device.FlashCopy();
    for (std::size_t i = 0; i < image.data.size(); ++i) {
        const std::uint32_t address = image.address + static_cast<std::uint32_t>(i);
        if (flash.Read(address) != image.data[i])
            return ::testing::AssertionFailure() << "byte at 0x" << std::hex << address << " differs";
    }
    std::size_t written = 0;
    for (const auto& [address, run] : flash.WrittenRuns())
        written += run.size();
    const std::size_t versionRecordBytes = 16;
    if (written != image.data.size() + versionRecordBytes)
        return ::testing::AssertionFailure()
               << written << " bytes written, " << image.data.size() + versionRecordBytes << " expected";
    return ::testing::AssertionSuccess();
}

class WindowSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        ImageSpec spec;
        spec.size = 480;  // 30 program records: three batches
        std::string error;
        ASSERT_TRUE(MakeTestImage(m_dir.Path(), "small", spec, m_image, error)) << error;
    }

    RecordingSink m_sink;
    vexlo_test::TempDir m_dir;
    TestImage m_image;
};

TEST_F(WindowSession, AsATechnicianUsesIt)
{
    sim::CSimDevice device;
    sim::CSimUdpServer server(device);
    std::string reason;
    ASSERT_TRUE(server.Start("127.0.0.1", 0, reason)) << reason;
    TestWindow w;
    CVexloDlg& d = w.dlg;
    UseUdp(d, server.Port());
    w.host.Chooser().SetPath(m_image.path);
    const auto run = [&w](const std::function<bool()>& done, int timeoutMs = kAnswerTimeoutMs) {
        return w.host.RunUntil(done, timeoutMs);
    };

    {
        SCOPED_TRACE("Connect");
        ASSERT_TRUE(w.Click(IDC_CONNECT));
        // Waiting for the bootloader: only Connect, still so named; the
        // progress bar's timer runs from here on.
        EXPECT_EQ(LogLines(d), std::vector<std::string>{"Please reset device and invoke bootloader"});
        EXPECT_EQ(EnabledButtons(d), "C");
        EXPECT_EQ(w.Peer(IDC_CONNECT).text, "Connect");
        EXPECT_EQ(w.host.TimerPeriod(PROGRESS_TIMER), 300u);
        ASSERT_TRUE(run([&] { return LogLines(d).size() == kConnectedLog.size(); })) << LogDump(d);
        EXPECT_EQ(LogLines(d), kConnectedLog);
        EXPECT_TRUE(d.m_connected);
        EXPECT_EQ(w.Peer(IDC_CONNECT).text, "Disconnect");
        EXPECT_EQ(EnabledButtons(d), "LCB");
        EXPECT_TRUE(m_sink.Messages().empty());
    }
    {
        SCOPED_TRACE("Load Hex File");
        // Slow answers from here to the end of Erase-Program-Verify: every
        // step of the chain can be seen, and the image information that
        // Load Hex File sends still awaits its answer when the chain starts.
        sim::SimOptions slow;
        slow.answerDelayMs = 120;
        device.SetOptions(slow);
        const std::uint32_t imageInfosBefore = device.RequestCount(CMD_IMAGE_INFO);
        ASSERT_TRUE(w.Click(IDC_LOAD_HEX));
        EXPECT_EQ(LastLogLines(d, 5), LoadedImageLines(m_image.path));
        EXPECT_EQ(EnabledButtons(d), "LCXB");
        // The image's identity went out to the device by itself.
        ASSERT_TRUE(run([&] { return device.RequestCount(CMD_IMAGE_INFO) > imageInfosBefore; }));
        EXPECT_EQ(device.LastImageInfo(), 0x1234u + 1 + 2 + 3 + 4);
    }
    {
        SCOPED_TRACE("Erase-Program-Verify");
        // Clicked while the image information's answer is on its way: the
        // erase goes out once that answer is in, and is not ended by it.
        ASSERT_TRUE(d.m_engine.IsRequestPending());
        ASSERT_TRUE(w.Click(IDC_EPV));
        EXPECT_TRUE(d.m_epvChain);
        EXPECT_EQ(EnabledButtons(d), "C");
        // Escape while it runs names it and offers No first; No goes on.
        m_sink.AnswerYes(false);
        d.OnCommand(IDCANCEL);
        EXPECT_EQ(m_sink.Asked().back().text,
                  "Erase-Program-Verify is running: exiting now leaves the device unfinished.\nExit anyway?");
        EXPECT_FALSE(m_sink.Asked().back().defaultYes);
        EXPECT_FALSE(w.host.endedWith);
        // Every button but Connect stays locked until the verification's
        // answer: at the erase answer, while programming, and at its end.
        std::set<std::string> seen;
        run([&] {
            const bool ended = LogHas(d, "Verification successfull") || LogHas(d, "Verification failed");
            if (!ended && EnabledButtons(d) != "C")
                seen.insert(EnabledButtons(d) + " after " + LogLines(d).back());
            return ended;
        });
        EXPECT_TRUE(seen.empty()) << *seen.begin();
        ASSERT_TRUE(LogHas(d, "Verification successfull")) << LogDump(d);
        // The CRC matched, and the device reports the image's version record.
        EXPECT_EQ(LastLogLines(d, 6), Joined(Joined({"Flash Erased", "Programming completed"}, kImageOnDevice),
                                             {"Verification successfull"}));
        EXPECT_EQ(EnabledButtons(d), "LVRCXB");
        EXPECT_FALSE(d.m_epvChain);
        EXPECT_EQ(device.EraseCount(), 1u);
        EXPECT_TRUE(FlashEqualsImage(device, m_image));
        device.SetOptions(sim::SimOptions{});
    }
    {
        SCOPED_TRACE("Verify");
        ASSERT_TRUE(w.Click(IDC_VERIFY));
        EXPECT_EQ(EnabledButtons(d), "C");
        ASSERT_TRUE(run([&] { return CountLines(d, "Verification successfull") == 2; })) << LogDump(d);
        EXPECT_EQ(LastLogLines(d, 4), Joined(kImageOnDevice, {"Verification successfull"}));
        EXPECT_EQ(EnabledButtons(d), "LVRCXB");
    }
    {
        SCOPED_TRACE("Verify against another build");
        // The same program bytes (so the same CRC) with another build
        // number: the device does not hold what this image writes.
        ImageSpec spec;
        spec.size = 480;
        spec.build = 0x1235;
        TestImage other;
        std::string error;
        ASSERT_TRUE(MakeTestImage(m_dir.Path(), "other-build", spec, other, error)) << error;
        ASSERT_EQ(other.crc, m_image.crc);
        w.host.Chooser().SetPath(other.path);
        ASSERT_TRUE(w.Click(IDC_LOAD_HEX));
        w.host.Chooser().SetPath(m_image.path);
        ASSERT_TRUE(w.Click(IDC_VERIFY));
        ASSERT_TRUE(run([&] { return LogHas(d, "Verification failed"); })) << LogDump(d);
        // The version check's line, then the version record's region,
        // whose bytes differ: the other build is not merely unread.
        std::vector<std::string> last = LastLogLines(d, 6);
        ASSERT_EQ(last.size(), 6u);
        EXPECT_EQ(last[4].rfind("Check of 16 bytes at 0x000AAFE0, outside the CRC range:", 0), 0u) << last[4];
        last.erase(last.begin() + 4);
        EXPECT_EQ(last,
                  Joined(kImageOnDevice, {"Version check: the device reports firmware 1.2, hardware 3;4, build 1234, "
                                          "the hex file has firmware 1.2, hardware 3;4, build 1235",
                                          "Verification failed"}));
        EXPECT_EQ(EnabledButtons(d), "LVRCXB");
    }
    {
        SCOPED_TRACE("Run Application");
        const std::string before = d.m_logText;
        ASSERT_TRUE(w.Click(IDC_RUN_APP));
        EXPECT_EQ(d.m_logText, before + "\nCommand issued to run application\r\n");
        EXPECT_EQ(EnabledButtons(d), "LVRCXB");
        ASSERT_TRUE(run([&] { return device.InApplication(); }));
        // No answer is awaited, and none is missed: no line follows.
        w.host.RunFor(300);
        EXPECT_EQ(d.m_logText, before + "\nCommand issued to run application\r\n");
        EXPECT_TRUE(d.m_connected);
        EXPECT_EQ(w.Peer(IDC_CONNECT).text, "Disconnect");
        ASSERT_TRUE(run([&] { return !device.InApplication(); }));  // back in its bootloader
    }
    {
        SCOPED_TRACE("the device stops answering");
        sim::SimOptions silent;
        silent.silent = true;
        device.SetOptions(silent);
        ASSERT_TRUE(w.Click(IDC_BOOT_VER));
        EXPECT_EQ(EnabledButtons(d), "C");
        // 50 tries of 200 ms, then the line and the buttons saved at the click.
        ASSERT_TRUE(run([&] { return LogHas(d, kNoResponse); }, kLongTimeoutMs)) << LogDump(d);
        EXPECT_EQ(EnabledButtons(d), "LVRCXB");
        EXPECT_TRUE(d.m_connected);
        EXPECT_EQ(w.Peer(IDC_CONNECT).text, "Disconnect");
        device.SetOptions(sim::SimOptions{});
    }
    {
        SCOPED_TRACE("Bootloader Ver");
        ASSERT_TRUE(w.Click(IDC_BOOT_VER));
        EXPECT_EQ(EnabledButtons(d), "C");
        ASSERT_TRUE(run([&] { return CountLines(d, "Bootloader Firmware Version: 1.7") == 2; })) << LogDump(d);
        EXPECT_EQ(EnabledButtons(d), "LCB");
        // Not a new connection: the log goes on and gains no "Device connected".
        EXPECT_EQ(LogLines(d).front(), "Device connected");
        EXPECT_EQ(CountLines(d, "Device connected"), 1);
    }
    {
        SCOPED_TRACE("Disconnect");
        ASSERT_TRUE(w.Click(IDC_CONNECT));
        EXPECT_EQ(LogLines(d).back(), "Device disconnected");
        EXPECT_EQ(EnabledButtons(d), "C");
        EXPECT_EQ(w.Peer(IDC_CONNECT).text, "Connect");
        EXPECT_FALSE(d.m_connected);
        EXPECT_FALSE(d.m_engine.IsWorkerRunning());
        EXPECT_FALSE(d.m_engine.IsLinkOpen(LINK_UDP));
        EXPECT_TRUE(m_sink.Messages().empty());
    }
}

TEST_F(WindowSession, LargeImageOnTheProgressBar)
{
    // 256 KiB in records of 4 bytes: 65543 records, more than the 16 bits
    // of a plain progress range.
    ImageSpec spec;
    spec.size = 256 * 1024;
    spec.bytesPerRecord = 4;
    spec.seed = 7;
    TestImage image;
    std::string error;
    ASSERT_TRUE(MakeTestImage(m_dir.Path(), "large", spec, image, error)) << error;
    ASSERT_GT(image.recordCount, 65535);

    // A millisecond per answer keeps the run long enough for the bar's
    // 300 ms refresh to see it part way.
    sim::CSimDevice device(Delayed(1));
    sim::CSimUdpServer server(device);
    ASSERT_TRUE(server.Start("127.0.0.1", 0, error)) << error;
    TestWindow w;
    CVexloDlg& d = w.dlg;
    UseUdp(d, server.Port());
    w.host.Chooser().SetPath(image.path);

    ASSERT_TRUE(w.Click(IDC_CONNECT));
    ASSERT_TRUE(w.host.RunUntil([&] { return LogHas(d, "Device: Build number present: 0100"); }, kAnswerTimeoutMs));
    ASSERT_TRUE(w.Click(IDC_LOAD_HEX));
    ASSERT_TRUE(d.m_epvButton.IsWindowEnabled());
    ASSERT_TRUE(w.Click(IDC_EPV));

    // The bar, refreshed every 300 ms, takes the whole record count as its
    // range and never shows past full.
    const FakeControlPeer& bar = w.Peer(IDC_PROGRESS);
    bool sawPartial = false;
    std::set<std::string> faults;
    w.host.RunUntil(
        [&] {
            if (bar.pos > bar.upper || bar.lower != 0)
                faults.insert(std::to_string(bar.pos) + " of " + std::to_string(bar.lower) + ".." +
                              std::to_string(bar.upper));
            if (bar.upper == image.recordCount && bar.pos > 0 && bar.pos < bar.upper)
                sawPartial = true;
            if (bar.upper > 100 && bar.upper != image.recordCount)  // only the record count is a large range
                faults.insert("range " + std::to_string(bar.upper));
            return LogHas(d, "Verification successfull") || LogHas(d, "Verification failed") ||
                   LogHas(d, kNoResponse);
        },
        kLongTimeoutMs);
    ASSERT_TRUE(LogHas(d, "Verification successfull")) << LogDump(d);
    EXPECT_TRUE(faults.empty()) << *faults.begin();
    EXPECT_TRUE(sawPartial);
    // The range is set when it changes, not at every refresh.
    EXPECT_LT(bar.rangeChanges, 10);
    EXPECT_TRUE(FlashEqualsImage(device, image));
}

// The window as `vexlo --serial PTY` against the simulator on the
// pseudo-terminal, connected.
void ConnectOverSerial(TestWindow& w, sim::CSimPtyServer& pty)
{
    std::string reason;
    ASSERT_TRUE(pty.Start(reason)) << reason;
    LaunchOptions options;
    std::string message;
    bool exitNow = false;
    ASSERT_TRUE(ParseLaunchOptions({"vexlo", "--serial", pty.SlavePath()}, options, message, exitNow)) << message;
    CVexloDlg& d = w.dlg;
    d.ApplyLaunchOptions(options);
    EXPECT_EQ(d.m_linkKind, LINK_SERIAL);
    ASSERT_TRUE(w.Click(IDC_CONNECT));
    ASSERT_TRUE(w.host.RunUntil([&] { return LogLines(d) == kConnectedLog; }, kAnswerTimeoutMs)) << LogDump(d);
}

TEST_F(WindowSession, SerialOption)
{
    sim::CSimDevice device;
    sim::CSimPtyServer pty(device);
    TestWindow w;
    ASSERT_NO_FATAL_FAILURE(ConnectOverSerial(w, pty));
    EXPECT_EQ(EnabledButtons(w.dlg), "LCB");
}

TEST_F(WindowSession, SerialLineHungUpIsHandledAsARemoval)
{
    sim::CSimDevice device;
    sim::CSimPtyServer pty(device);
    TestWindow w;
    CVexloDlg& d = w.dlg;
    ASSERT_NO_FATAL_FAILURE(ConnectOverSerial(w, pty));
    w.host.Chooser().SetPath(m_image.path);
    ASSERT_TRUE(w.Click(IDC_LOAD_HEX));
    ASSERT_TRUE(w.host.RunUntil([&] { return !d.m_engine.IsRequestPending(); }, kAnswerTimeoutMs));
    w.host.RunPending();
    device.SetOptions(Delayed(1000));
    ASSERT_TRUE(w.Click(IDC_EPV));

    // The other end of the line closes while the flash is erased: the
    // window disconnects as on a USB removal, without waiting for the
    // erase's time-out, and says so once.
    pty.Stop();
    ASSERT_TRUE(w.host.RunUntil([&] { return LogHas(d, "Device disconnected"); }, 5000)) << LogDump(d);
    w.host.RunFor(500);
    const auto lines = LogLines(d);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Device disconnected"), 1) << LogDump(d);
    EXPECT_FALSE(LogHas(d, kNoResponse));
    EXPECT_FALSE(d.m_connected);
    EXPECT_FALSE(d.m_engine.IsLinkOpen(LINK_SERIAL));
    EXPECT_EQ(EnabledButtons(d), "C");
    EXPECT_TRUE(m_sink.Messages().empty());
}

TEST_F(WindowSession, AnswerOfTheLastConnection)
{
    // Erase-Program-Verify's erase is answered while the window is busy;
    // the technician disconnects before the answer is handled.
    for (const bool connectAgain : {false, true}) {
        SCOPED_TRACE(connectAgain ? "still queued at the next Connect" : "handled after Disconnect");
        OwnSession s(200);
        ASSERT_TRUE(s.ConnectUntil("Device: Build number present: 0100"));
        TestWindow& w = s.window;
        CVexloDlg& d = w.dlg;
        w.host.Chooser().SetPath(m_image.path);
        ASSERT_TRUE(w.Click(IDC_LOAD_HEX));
        ASSERT_TRUE(w.host.RunUntil([&] { return !d.m_engine.IsRequestPending(); }, kAnswerTimeoutMs));  // the identity
        w.host.RunPending();  // its answer handled
        ASSERT_TRUE(w.Click(IDC_EPV));
        ASSERT_EQ(int(d.m_engine.m_command), int(CMD_ERASE));
        ASSERT_TRUE(HoldUntilRequestEnds(d));
        EXPECT_EQ(s.device.EraseCount(), 1u);

        ASSERT_TRUE(w.Click(IDC_CONNECT));  // Disconnect
        EXPECT_FALSE(d.m_epvChain);
        if (!connectAgain) {
            // Its line is shown, but the chain ended with the connection:
            // nothing is programmed.
            ASSERT_TRUE(w.host.RunUntil([&] { return LogLines(d).back() == "Flash Erased"; }, kAnswerTimeoutMs));
            EXPECT_EQ(LastLogLines(d, 2), (std::vector<std::string>{"Device disconnected", "Flash Erased"}));
            EXPECT_EQ(int(d.m_engine.m_command), int(CMD_ERASE));
            EXPECT_EQ(EnabledButtons(d), "C");
            continue;
        }
        // It belongs to a connection that is gone: the new one starts clean
        // and is not taken over by the chain, nor does the answer show.
        s.device.SetOptions(Delayed(2000));  // the new connection's log stays visible meanwhile
        ASSERT_TRUE(w.Click(IDC_CONNECT));
        w.host.RunPending();
        EXPECT_EQ(LastLogLines(d, 2),
                  (std::vector<std::string>{"Device disconnected", "Please reset device and invoke bootloader"}));
        const std::vector<std::string> erasedDevice = {
            "Device connected",
            "Bootloader Firmware Version: 1.7",
            "Device: Firmware Version present: 255.255",
            "Device: Hardware Version present: 255;255",
            "Device: Build number present: FFFFFFFF",
        };
        EXPECT_TRUE(w.host.RunUntil([&] { return LogLines(d) == erasedDevice; }, kAnswerTimeoutMs)) << LogDump(d);
        EXPECT_EQ(s.device.RequestCount(CMD_PROGRAM), 0u);
        EXPECT_EQ(EnabledButtons(d), "LCB");
    }
}

TEST_F(WindowSession, LoadWhileApplicationInfoRuns)
{
    // Load Hex File right after the bootloader's answer, while the
    // application information the engine asked for is on its way: both the
    // answer and the image's identity reach their ends.
    OwnSession s(1000);
    ASSERT_TRUE(s.ConnectUntil("Bootloader Firmware Version: 1.7"));
    TestWindow& w = s.window;
    CVexloDlg& d = w.dlg;
    ASSERT_EQ(int(d.m_engine.m_command), int(CMD_APP_INFO));
    ASSERT_TRUE(d.m_engine.IsRequestPending());
    w.host.Chooser().SetPath(m_image.path);
    ASSERT_TRUE(w.Click(IDC_LOAD_HEX));
    EXPECT_EQ(int(d.m_engine.m_command), int(CMD_APP_INFO));  // still running, not replaced
    // The identity request waits on the window's own timer.
    EXPECT_TRUE(w.host.TimerRunning(QUEUED_REQUEST_TIMER));
    ASSERT_TRUE(w.host.RunUntil([&] { return s.device.RequestCount(CMD_IMAGE_INFO) == 1; }, kAnswerTimeoutMs));
    EXPECT_EQ(s.device.LastImageInfo(), 0x1234u + 1 + 2 + 3 + 4);
    // Nothing waits any more, and the poll has stopped.
    EXPECT_FALSE(w.host.TimerRunning(QUEUED_REQUEST_TIMER));
    ASSERT_TRUE(w.host.RunUntil([&] { return !d.m_engine.IsRequestPending(); }, kAnswerTimeoutMs));
    w.host.RunPending();
    EXPECT_EQ(LogLines(d), Joined(Joined({"Device connected", "Bootloader Firmware Version: 1.7"},
                                         LoadedImageLines(m_image.path)),
                                  {kConnectedLog.begin() + 2, kConnectedLog.end()}));
    EXPECT_EQ(EnabledButtons(d), "LCXB");
}

TEST_F(WindowSession, WaitingOperationDroppedWithTheGivenUpRequest)
{
    // A device that answers the bootloader information and nothing else:
    // Bootloader Ver clicked while the application information runs waits
    // for it, and goes when that request is given up.
    vexlo_test::UdpPeer peer;
    peer.SetResponder([](const vexlo_test::UdpPeer::Datagram& datagram) -> std::vector<vexlo_test::Bytes> {
        if (datagram.body && datagram.body->at(0) == CMD_BOOT_INFO)
            return {vexlo_test::MakeFrame(CMD_BOOT_INFO, {1, 7})};
        return {};
    });
    TestWindow w;
    CVexloDlg& d = w.dlg;
    UseUdp(d, peer.Port());
    ASSERT_TRUE(w.Click(IDC_CONNECT));
    ASSERT_TRUE(w.host.RunUntil([&] { return LogHas(d, "Bootloader Firmware Version: 1.7"); }, kAnswerTimeoutMs));
    EXPECT_EQ(EnabledButtons(d), "LCB");
    ASSERT_TRUE(w.Click(IDC_BOOT_VER));
    EXPECT_EQ(EnabledButtons(d), "C");
    EXPECT_EQ(int(d.m_engine.m_command), int(CMD_APP_INFO));
    // 30 tries of 500 ms, then the line and the buttons of the click.
    ASSERT_TRUE(w.host.RunUntil([&] { return LogHas(d, kNoResponse); }, kLongTimeoutMs)) << LogDump(d);
    EXPECT_EQ(EnabledButtons(d), "LCB");
    EXPECT_FALSE(w.host.TimerRunning(QUEUED_REQUEST_TIMER));
    w.host.RunFor(500);
    int bootInfos = 0;
    for (const auto& datagram : peer.Received())
        bootInfos += datagram.body && datagram.body->at(0) == CMD_BOOT_INFO ? 1 : 0;
    EXPECT_EQ(bootInfos, 1);
    EXPECT_EQ(CountLines(d, "Bootloader Firmware Version: 1.7"), 1);
    EXPECT_FALSE(d.m_engine.IsRequestPending());
    EXPECT_EQ(LogLines(d).back(), kNoResponse);
}

}  // namespace
