// The window's operations driven through their handlers and the engine's
// notifications, without a worker (a request is only built, and what was
// built is looked at): the end of a verification with the device's version
// check, the operations that need a CRC record, the exit question while an
// operation changes the device, a Bootloader Ver answer handled after
// Disconnect, and a Connect that starts clean and drops what the last
// worker left queued.
#include "app/resource_ids.h"
#include "app/vexlo_dlg.h"
#include "platform/notify.h"
#include "protocol/log_lines.h"
#include "sim/sim_servers.h"
#include "test_dialog_host.h"
#include "test_image.h"
#include "tests/core/temp_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <utility>

using namespace res;
using namespace windowtest;

namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;
const std::string kNoResponse = "No Response from the device. Operation failed";
const std::string kRunningWarning = " is running: exiting now leaves the device unfinished.\nExit anyway?";
using Bytes = std::vector<std::uint8_t>;

// The three lines of a CMD_APP_INFO answer, as the window logs them.
std::vector<std::string> DeviceLines(const char* firmware, const char* hardware, const char* build)
{
    return {std::string("Device: Firmware Version present: ") + firmware,
            std::string("Device: Hardware Version present: ") + hardware,
            std::string("Device: Build number present: ") + build};
}

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The log lines added since `from` lines were there.
std::vector<std::string> LinesSince(const CVexloDlg& dlg, std::size_t from)
{
    const std::vector<std::string> lines = LogLines(dlg);
    return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())), lines.end()};
}

Bytes CrcAnswer(std::uint16_t crc)
{
    return {static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8)};
}

class WindowOperations : public ::testing::Test {
protected:
    // Loads an image made to `spec` into a window that is connected as
    // after the bootloader's first answer. False when the image can't be
    // made. Images differ only in their special records here, and each kind
    // is made once.
    bool LoadConnected(TestWindow& window, const ImageSpec& spec, TestImage& image)
    {
        const auto kind = std::make_pair(spec.versionRecord, spec.crcRecord);
        if (!m_images.count(kind)) {
            std::string error;
            const std::string name =
                "image-" + std::to_string(int(spec.versionRecord)) + "-" + std::to_string(int(spec.crcRecord));
            if (!MakeTestImage(m_dir.Path(), name, spec, m_images[kind], error)) {
                m_images.erase(kind);
                ADD_FAILURE() << error;
                return false;
            }
        }
        image = m_images[kind];
        CVexloDlg& d = window.dlg;
        d.m_connected = true;
        d.m_loadButton.EnableWindow(true);
        d.m_bootVerButton.EnableWindow(true);
        window.host.Chooser().SetPath(image.path);
        d.OnLoadHex();
        return d.m_engine.m_image.IsOpen();
    }

    // A window with the default image loaded, Erase-Program-Verify clicked,
    // and its erase and its programming answered: the CRC is asked for.
    std::unique_ptr<TestWindow> ProgrammedWindow(TestImage& image)
    {
        auto window = std::make_unique<TestWindow>();
        if (!LoadConnected(*window, ImageSpec{}, image))
            return nullptr;
        window->Click(IDC_EPV);
        window->dlg.OnBootResponse(CMD_ERASE, {});
        window->dlg.OnBootResponse(CMD_PROGRAM, {});
        return window;
    }

    static void ExpectBuilt(const CVexloDlg& d, std::uint8_t command, int tries, int timeoutMs)
    {
        EXPECT_EQ(int(d.m_engine.m_command), int(command));
        EXPECT_EQ(int(d.m_engine.m_tries), tries);
        EXPECT_EQ(int(d.m_engine.m_timeoutMs), timeoutMs);
    }

    // Points the window's UDP link at a simulator. False when it can't start.
    static bool StartOnSimulator(TestWindow& window, sim::CSimUdpServer& server)
    {
        std::string reason;
        if (!server.Start("127.0.0.1", 0, reason)) {
            ADD_FAILURE() << "simulator: " << reason;
            return false;
        }
        LaunchOptions options;
        options.udp = UdpTarget{kLoopback, server.Port()};
        window.dlg.ApplyLaunchOptions(options);
        return true;
    }

    RecordingSink m_sink;
    vexlo_test::TempDir m_dir;
    std::map<std::pair<bool, bool>, TestImage> m_images;
};

TEST_F(WindowOperations, VerificationOutcome)
{
    struct Case {
        const char* name;
        bool epv;
        bool versionRecord;
        int crcFlip;                     // XORed into the device's CRC
        Bytes appInfo;                   // the check's answer; empty: none asked for
        int regionFlip;                  // XORed into the version record region's CRC; -1: not asked for
        // After the CRC answer; <mismatch>, <region>, <not read yet>: the checks' lines.
        std::vector<std::string> lines;
    };
    const std::vector<std::string> same = DeviceLines("1.2", "3;4", "1234");
    const std::vector<std::string> notReadYet{"Verification successfull", "<not read yet>"};
    const Bytes sameInfo{0x01, 0x02, 0x03, 0x04, 0x34, 0x12, 0x00, 0x00};
    const Case cases[] = {
        {"Erase-Program-Verify, device holds the image", true, true, 0, sameInfo, 0,
         Joined(same, {"Verification successfull"})},
        {"Verify, device holds the image", false, true, 0, sameInfo, 0, Joined(same, {"Verification successfull"})},
        // The application information matches (a stale answer, say), but
        // the version record's bytes are not what the image writes.
        {"Erase-Program-Verify, version record region differs", true, true, 0, sameInfo, 0x0101,
         Joined(same, {"<region>", "Verification failed"})},
        // The image's CRC method is known (CRC-16/XMODEM): a different
        // application information is weighed against the version record's
        // region, which proves the record is in flash (the device has not
        // read it yet) or shows it is not.
        {"Erase-Program-Verify, another build", true, true, 0, {0x01, 0x02, 0x03, 0x04, 0x35, 0x12, 0x00, 0x00}, 0,
         Joined(DeviceLines("1.2", "3;4", "1235"), notReadYet)},
        {"Verify, another hardware version", false, true, 0, {0x01, 0x02, 0x03, 0x05, 0x34, 0x12, 0x00, 0x00}, 0,
         Joined(DeviceLines("1.2", "3;5", "1234"), notReadYet)},
        {"Verify, another firmware version", false, true, 0, {0x02, 0x02, 0x03, 0x04, 0x34, 0x12, 0x00, 0x00}, 0,
         Joined(DeviceLines("2.2", "3;4", "1234"), notReadYet)},
        {"Verify, build differs above 16 bits", false, true, 0, {0x01, 0x02, 0x03, 0x04, 0x34, 0x12, 0x01, 0x00}, 0,
         Joined(DeviceLines("1.2", "3;4", "11234"), notReadYet)},
        {"Verify, answer too short to name the build", false, true, 0, {0x01, 0x02, 0x03, 0x04}, 0,
         Joined(DeviceLines("1.2", "3;4", "0000"), notReadYet)},
        {"Erase-Program-Verify, another build and its version record missing", true, true, 0,
         {0x01, 0x02, 0x03, 0x04, 0x35, 0x12, 0x00, 0x00}, 0x0101,
         Joined(DeviceLines("1.2", "3;4", "1235"), {"<mismatch>", "<region>", "Verification failed"})},
        {"Erase-Program-Verify, CRC differs", true, true, 0x0001, {}, -1, {"Verification failed"}},
        {"Verify, CRC differs in its high byte only", false, true, 0x0100, {}, -1, {"Verification failed"}},
        {"Erase-Program-Verify, image without a version record", true, false, 0, {}, -1,
         {"Verification successfull"}},
        {"Verify, image without a version record, CRC differs", false, false, 0x8000, {}, -1,
         {"Verification failed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageSpec spec;
        spec.versionRecord = c.versionRecord;
        TestImage image;
        TestWindow w;
        CVexloDlg& d = w.dlg;
        ASSERT_TRUE(LoadConnected(w, spec, image));
        ASSERT_EQ(EnabledButtons(d), "LCXB");

        if (c.epv) {
            ASSERT_TRUE(w.Click(IDC_EPV));
            EXPECT_EQ(int(d.m_engine.m_command), int(CMD_ERASE));
            d.OnBootResponse(CMD_ERASE, {});
            EXPECT_EQ(int(d.m_engine.m_command), int(CMD_PROGRAM));
            d.OnBootResponse(CMD_PROGRAM, {});
            ExpectBuilt(d, CMD_READ_CRC, 3, 30000);
        } else {
            d.m_verifyButton.EnableWindow(true);
            ASSERT_TRUE(w.Click(IDC_VERIFY));
            ExpectBuilt(d, CMD_READ_CRC, 3, 5000);
        }
        EXPECT_EQ(EnabledButtons(d), "C");
        const std::size_t before = LogLines(d).size();
        d.OnBootResponse(CMD_READ_CRC, CrcAnswer(static_cast<std::uint16_t>(image.crc ^ c.crcFlip)));
        if (!c.appInfo.empty()) {
            // A matching CRC is not the end: the device's application
            // information is asked for, everything still locked.
            ExpectBuilt(d, CMD_APP_INFO, 30, 500);
            EXPECT_EQ(EnabledButtons(d), "C");
            EXPECT_EQ(d.m_epvChain, c.epv);
            EXPECT_EQ(LogLines(d).size(), before);
            d.OnBootResponse(CMD_APP_INFO, c.appInfo);
        } else {
            EXPECT_EQ(int(d.m_engine.m_command), int(CMD_READ_CRC));  // nothing more was asked
        }
        std::string regionLine;
        if (c.regionFlip >= 0) {
            // Then the CRC of the bytes the CRC range leaves out: the
            // version record's 16 bytes at 0x000AAFE0.
            ASSERT_EQ(d.m_engine.OutsideRegions().size(), 1u);
            const FlashRegion region = d.m_engine.OutsideRegions().front();
            EXPECT_EQ(region.start, 0x000AAFE0u);
            EXPECT_EQ(region.length, 16u);
            ExpectBuilt(d, CMD_READ_CRC, CFlashEngine::kRegionCrcTries, CFlashEngine::kRegionCrcTimeoutMs);
            EXPECT_EQ(EnabledButtons(d), "C");
            const auto deviceCrc = static_cast<std::uint16_t>(region.crc ^ c.regionFlip);
            regionLine = loglines::RegionMismatchLine(region.start, region.length, deviceCrc, region.crc);
            d.OnBootResponse(CMD_READ_CRC, CrcAnswer(deviceCrc));
        }
        std::vector<std::string> lines = c.lines;
        for (std::string& line : lines) {
            if (line == "<mismatch>")
                line = loglines::VersionMismatchLine(c.appInfo, d.m_engine.m_imageVersion, d.m_engine.m_imageBuild);
            if (line == "<region>")
                line = regionLine;
            if (line == "<not read yet>")
                line = loglines::VersionNotReadYetLine(c.appInfo, d.m_engine.m_imageVersion, d.m_engine.m_imageBuild);
        }
        EXPECT_EQ(LinesSince(d, before), lines);
        EXPECT_FALSE(d.m_epvChain);
        EXPECT_EQ(EnabledButtons(d), "LVRCXB");
    }
}

TEST(WindowLogLines, MismatchLineNamesBoth)
{
    const std::uint8_t image[4] = {1, 2, 3, 4};
    EXPECT_EQ(loglines::VersionMismatchLine({1, 2, 3, 4, 0x35, 0x12, 0, 0}, image, 0x1234),
              "Version check: the device reports firmware 1.2, hardware 3;4, build 1235, "
              "the hex file has firmware 1.2, hardware 3;4, build 1234");
}

TEST_F(WindowOperations, VersionCheckNotAnswered)
{
    // The check's request is given up like any other: the line, the
    // buttons of the click back, no verdict; a later application
    // information is only logged.
    TestImage image;
    const std::unique_ptr<TestWindow> w = ProgrammedWindow(image);
    ASSERT_TRUE(w);
    CVexloDlg& d = w->dlg;
    d.OnBootResponse(CMD_READ_CRC, CrcAnswer(image.crc));
    ExpectBuilt(d, CMD_APP_INFO, 30, 500);
    const std::size_t before = LogLines(d).size();
    d.OnBootNoResponse(CMD_APP_INFO);
    EXPECT_EQ(LinesSince(d, before), std::vector<std::string>{kNoResponse});
    EXPECT_FALSE(d.m_epvChain);
    EXPECT_EQ(EnabledButtons(d), "LCXB");
    d.OnBootResponse(CMD_APP_INFO, {1, 2, 3, 4, 0x34, 0x12, 0, 0});
    EXPECT_EQ(LinesSince(d, before).size(), 4u);
    EXPECT_FALSE(LogHas(d, "Verification successfull") || LogHas(d, "Verification failed"));
}

TEST_F(WindowOperations, CrcAnswerAfterDisconnectClaimsNothing)
{
    // An answer posted while Disconnect stopped the worker: the version
    // check can no longer be made, so no verdict is logged.
    TestImage image;
    const std::unique_ptr<TestWindow> w = ProgrammedWindow(image);
    ASSERT_TRUE(w);
    CVexloDlg& d = w->dlg;
    d.m_connected = false;
    const std::size_t before = LogLines(d).size();
    d.OnBootResponse(CMD_READ_CRC, CrcAnswer(image.crc));
    EXPECT_EQ(LogLines(d).size(), before);
    EXPECT_EQ(int(d.m_engine.m_command), int(CMD_READ_CRC));
    EXPECT_FALSE(d.m_epvChain);
    EXPECT_EQ(EnabledButtons(d), "C");
}

TEST_F(WindowOperations, OperationsThatVerifyNeedACrcRecord)
{
    struct Case {
        bool image;  // loaded (without a CRC record), or none at all
        bool epv;
        const char* line;
    };
    const Case cases[] = {
        {false, true, "Erase-Program-Verify needs a hex file: No hex file is loaded"},
        {false, false, "Verify needs a hex file: No hex file is loaded"},
        {true, true, "Erase-Program-Verify needs a hex file with a CRC record: nothing was sent"},
        {true, false, "Verify needs a hex file with a CRC record: nothing was sent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TestWindow w;
        CVexloDlg& d = w.dlg;
        if (c.image) {
            ImageSpec spec;
            spec.crcRecord = false;
            TestImage loaded;
            ASSERT_TRUE(LoadConnected(w, spec, loaded));
        } else {
            d.m_connected = true;
        }
        for (CButton* b : {&d.m_loadButton, &d.m_verifyButton, &d.m_runButton, &d.m_epvButton, &d.m_bootVerButton})
            b->EnableWindow(true);
        const std::uint8_t saved = CVexloDlg::s_savedButtonStates = 0xA5;
        const std::uint8_t commandBefore = d.m_engine.m_command;
        ASSERT_TRUE(w.Click(c.epv ? IDC_EPV : IDC_VERIFY));
        EXPECT_EQ(LogLines(d).back(), c.line);
        // Nothing sent, nothing saved, nothing locked, no chain.
        EXPECT_EQ(int(d.m_engine.m_command), int(commandBefore));
        EXPECT_EQ(CVexloDlg::s_savedButtonStates, saved);
        EXPECT_EQ(EnabledButtons(d), "LVRCXB");
        EXPECT_FALSE(d.m_epvChain);
        // Nor is anything running that the exit question would name.
        d.OnCancel();
        EXPECT_EQ(m_sink.Questions().back(), "Exit: Confirm Exit?");
    }
}

TEST_F(WindowOperations, ProgramWorksWithoutCrcRecord)
{
    ImageSpec spec;
    spec.crcRecord = false;
    TestImage image;
    TestWindow w;
    CVexloDlg& d = w.dlg;
    ASSERT_TRUE(LoadConnected(w, spec, image));
    d.OnProgram();
    ExpectBuilt(d, CMD_PROGRAM, 3, 5000);
    EXPECT_TRUE(d.m_engine.IsRequestPending());  // a first batch was built
    EXPECT_EQ(EnabledButtons(d), "C");
}

TEST_F(WindowOperations, ExitQuestionWhileTheDeviceChanges)
{
    struct Case {
        const char* operation;
        std::vector<std::string> steps;  // notifications until it ends: "answer N [bad]" or "none N"
    };
    const Case cases[] = {
        {"Erase-Program-Verify", {"answer 2", "answer 3", "answer 4 bad"}},  // to its verdict
        {"Erase-Program-Verify", {"answer 2", "none 3"}},                    // given up while programming
        {"Erase", {"answer 2"}},
        {"Erase", {"none 2"}},
        {"Program", {"answer 3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + c.steps.back());
        TestImage image;
        TestWindow w;
        CVexloDlg& d = w.dlg;
        ASSERT_TRUE(LoadConnected(w, ImageSpec{}, image));
        m_sink.Clear();
        m_sink.AnswerYes(false);
        const std::string operation = c.operation;
        if (operation == "Erase-Program-Verify")
            w.Click(IDC_EPV);
        else if (operation == "Erase")
            d.OnErase();
        else
            d.OnProgram();
        const std::string warning = operation + kRunningWarning;
        for (const std::string& step : c.steps) {
            // Escape asks, names the operation, and offers No first; No keeps everything.
            d.OnCommand(IDCANCEL);
            const AskedQuestion asked = m_sink.Asked().back();
            EXPECT_EQ(asked.text, warning);
            EXPECT_EQ(asked.caption, "Exit");
            EXPECT_FALSE(asked.defaultYes);
            EXPECT_FALSE(w.host.endedWith);
            const auto command = static_cast<std::uint8_t>(step.at(step.find(' ') + 1) - '0');
            if (step.rfind("none", 0) == 0)
                d.OnBootNoResponse(command);
            else if (command == CMD_READ_CRC)
                d.OnBootResponse(command, CrcAnswer(static_cast<std::uint16_t>(~image.crc)));
            else
                d.OnBootResponse(command, {});
        }
        // Once it has ended, the plain question again, Yes first.
        d.OnCommand(IDCANCEL);
        const AskedQuestion asked = m_sink.Asked().back();
        EXPECT_EQ(asked.text, "Confirm Exit?");
        EXPECT_TRUE(asked.defaultYes);
        EXPECT_EQ(m_sink.Asked().size(), c.steps.size() + 1);
    }
}

TEST_F(WindowOperations, ExitQuestionAfterDisconnectIsPlain)
{
    // Disconnect ends the operation: nothing runs any more.
    TestImage image;
    TestWindow w;
    CVexloDlg& d = w.dlg;
    ASSERT_TRUE(LoadConnected(w, ImageSpec{}, image));
    w.Click(IDC_EPV);
    d.m_connected = true;
    d.OnConnect();  // Disconnect
    EXPECT_FALSE(d.m_epvChain);
    d.OnCancel();
    EXPECT_EQ(m_sink.Questions().back(), "Exit: Confirm Exit?");
}

TEST_F(WindowOperations, BootloaderAnswerAfterDisconnectDoesNotConnect)
{
    // Bootloader Ver's answer, posted just before Disconnect stopped the
    // worker, is shown but connects nothing: the link is closed.
    TestWindow w;
    CVexloDlg& d = w.dlg;
    d.AppendLog("Device disconnected");
    d.OnBootResponse(CMD_BOOT_INFO, {1, 7});
    EXPECT_EQ(LogLines(d), (std::vector<std::string>{"Device disconnected", "Bootloader Firmware Version: 1.7"}));
    EXPECT_FALSE(d.m_connected);
    EXPECT_EQ(w.Peer(IDC_CONNECT).text, "Connect");
    EXPECT_EQ(EnabledButtons(d), "C");
}

TEST_F(WindowOperations, ConnectDropsTheLastWorkersNotifications)
{
    // What the last connection's worker posted and the window has not
    // handled yet when Connect runs belongs to a link that is gone.
    sim::SimOptions silent;
    silent.silent = true;  // the log shows only what the window does
    sim::CSimDevice device(silent);
    sim::CSimUdpServer server(device);
    TestWindow w;
    CVexloDlg& d = w.dlg;
    ASSERT_TRUE(StartOnSimulator(w, server));
    d.Post(platform::WM_BOOT_NORESPONSE, CMD_READ_CRC, {});
    d.Post(platform::WM_BOOT_RESPONSE, CMD_BOOT_INFO, {1, 7});
    d.Post(platform::WM_BOOT_RESPONSE, CMD_ERASE, {});
    ASSERT_TRUE(w.Click(IDC_CONNECT));
    w.host.RunFor(100);
    EXPECT_EQ(LogLines(d), std::vector<std::string>{"Please reset device and invoke bootloader"});
    EXPECT_EQ(EnabledButtons(d), "C");
    EXPECT_FALSE(d.m_connected);
    EXPECT_EQ(int(d.m_engine.m_command), int(CMD_BOOT_INFO));
    // This connection's notifications are acted on.
    d.Post(platform::WM_BOOT_NORESPONSE, CMD_BOOT_INFO, {});
    EXPECT_TRUE(w.host.RunUntil([&] { return !LogLines(d).empty() && LogLines(d).back() == kNoResponse; },
                                kAnswerTimeoutMs))
        << LogDump(d);
}

TEST_F(WindowOperations, ConnectStartsFromACleanTransaction)
{
    // A request the last connection left awaiting its answer, 30 s of
    // time-out ahead: the new connection's first request goes out at once.
    sim::CSimDevice device;
    sim::CSimUdpServer server(device);
    TestWindow w;
    CVexloDlg& d = w.dlg;
    ASSERT_TRUE(StartOnSimulator(w, server));
    d.m_engine.BuildRequest(CMD_ERASE, 2, 30000);
    d.m_engine.TransmitStep();
    ASSERT_EQ(d.m_engine.m_txState, int(CFlashEngine::TX_AWAITING));
    ASSERT_TRUE(w.Click(IDC_CONNECT));
    EXPECT_TRUE(w.host.RunUntil([&] { return LogHas(d, "Device connected"); }, 10000)) << LogDump(d);
}

TEST_F(WindowOperations, NotificationLostOnTheWayDoesNotHoldUpTheQueue)
{
    // A host that cannot queue a notification (a full message queue) says
    // so; the requests waiting behind it go out once the engine is free,
    // instead of waiting for a notification that never comes.
    class RefusingHost final : public dlg::IDialogHost {
    public:
        explicit RefusingHost(TestDialogHost& inner) : m_inner(inner) {}
        dlg::IControlPeer* ControlPeer(int id) override { return m_inner.ControlPeer(id); }
        std::vector<dlg::TemplateControl> TemplateControls() override { return m_inner.TemplateControls(); }
        void SetTimer(unsigned id, unsigned periodMs) override { m_inner.SetTimer(id, periodMs); }
        void KillTimer(unsigned id) override { m_inner.KillTimer(id); }
        bool PostNotification(std::uint32_t, std::uint32_t, std::unique_ptr<dlg::NotificationPayload>) override
        {
            return false;
        }
        platform::IMessageSink& Messages() override { return m_inner.Messages(); }
        platform::IFileChooser& FileChooser() override { return m_inner.FileChooser(); }
        std::optional<std::string> ChooseSaveLogFile(const std::string& name) override
        {
            return m_inner.ChooseSaveLogFile(name);
        }
        void RememberFolderOf(dlg::RecentFolder kind, const std::string& path) override
        {
            m_inner.RememberFolderOf(kind, path);
        }
        void ShowAboutBox() override {}
        void WatchDeviceChanges(platform::WaitHandle) override {}
        void StopWatchingDeviceChanges() override {}
        bool IsModalWindowOpen() const override { return false; }
        void EndDialog(int) override {}

    private:
        TestDialogHost& m_inner;
    };
    TestDialogHost inner;
    RefusingHost host(inner);
    CVexloDlg d(host);
    inner.Attach(&d);
    d.OnInitDialog();
    sim::CSimDevice device;
    sim::CSimUdpServer server(device);
    std::string reason;
    ASSERT_TRUE(server.Start("127.0.0.1", 0, reason)) << reason;
    LaunchOptions options;
    options.udp = UdpTarget{kLoopback, server.Port()};
    d.ApplyLaunchOptions(options);
    d.OnConnect();
    // The bootloader's answer is lost, as is the application information's.
    ASSERT_TRUE(inner.RunUntil([&] { return !d.m_engine.IsRequestPending(); }, kAnswerTimeoutMs));
    ASSERT_TRUE(inner.RunUntil([&] { return device.RequestCount(CMD_APP_INFO) > 0 && !d.m_engine.IsRequestPending(); },
                               kAnswerTimeoutMs));
    d.m_connected = true;
    d.m_bootVerButton.EnableWindow(true);
    const std::uint32_t before = device.RequestCount(CMD_BOOT_INFO);
    d.OnBootVer();
    EXPECT_TRUE(inner.RunUntil([&] { return device.RequestCount(CMD_BOOT_INFO) > before; }, kAnswerTimeoutMs));
    d.OnDestroy();
    inner.Attach(nullptr);
}

}  // namespace
