// The window against the six kinds of device a TQX-5 may turn out to be:
// three ways of computing a range's CRC (CRC-16/XMODEM, CRC-16/CCITT-FALSE,
// and CRC-16/AUG-CCITT, which the loader does not know) times two ways of
// reporting the application information (the version record now in flash,
// or the one read when the bootloader started). Each on the simulator over
// UDP, with the engine's worker running, as a technician uses the window:
// - a good image made for the device: Erase-Program-Verify ends as the
//   evidence allows (successful, except a new version on an AUG-CCITT
//   device that reads its version at its start, which fails with the
//   restart line and verifies after Run Application);
// - the version record never written (a lost last batch): Verify fails;
// - a file with one data byte changed after its CRC record was made: the
//   load says the CRC method is unknown, Erase-Program-Verify fails.
#include "app/launch_options.h"
#include "app/resource_ids.h"
#include "app/vexlo_dlg.h"
#include "protocol/log_lines.h"
#include "sim/sim_servers.h"
#include "test_dialog_host.h"
#include "test_image.h"
#include "tests/core/frame_check.h"
#include "tests/core/hex_writer.h"
#include "tests/core/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using namespace res;
using namespace windowtest;

namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;
const std::string kOk = "Verification successfull";
const std::string kFailed = "Verification failed";

struct DeviceKind {
    const char* name;
    std::uint16_t crcStart;  // the device's CRC method
    bool known;              // the loader knows that method
    bool atStart;            // CMD_APP_INFO reports the version read at the bootloader's start
};

const DeviceKind kDevices[] = {
    {"XMODEM, live", sim::SimOptions::kCrcInitXmodem, true, false},
    {"XMODEM, at start", sim::SimOptions::kCrcInitXmodem, true, true},
    {"CCITT-FALSE, live", sim::SimOptions::kCrcInitCcittFalse, true, false},
    {"CCITT-FALSE, at start", sim::SimOptions::kCrcInitCcittFalse, true, true},
    {"AUG-CCITT, live", sim::SimOptions::kCrcInitAugCcitt, false, false},
    {"AUG-CCITT, at start", sim::SimOptions::kCrcInitAugCcitt, false, true},
};

// The device's application before the test: 1.0 on hardware 1;0, build 0100.
const std::vector<std::uint8_t> kInstalledInfo{1, 0, 1, 0, 0x00, 0x01, 0, 0};
const std::uint8_t kImageVersion[4] = {1, 2, 3, 4};
constexpr std::uint32_t kImageBuild = 0x1234;

std::string LineAfter(const std::vector<std::string>& lines, const std::string& line)
{
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i] == line)
            return lines[i + 1];
    return "";
}

// The device's flash as a programming run leaves it when every record but
// the version marker and the version record arrived: erased, then the rest
// applied by the device itself.
void ProgramWithoutVersionRecord(sim::CSimDevice& device, const std::string& hexPath)
{
    const auto feed = [&device](std::uint8_t command, const vexlo_test::Bytes& payload) {
        const vexlo_test::Bytes frame = vexlo_test::MakeFrame(command, payload);
        device.Receive(frame.data(), frame.size());
    };
    feed(CMD_ERASE, {});
    std::ifstream in(hexPath);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        if (line.size() < 11 || line[0] != ':')
            continue;
        vexlo_test::Bytes record;
        for (std::size_t i = 1; i + 1 < line.size(); i += 2)
            record.push_back(static_cast<std::uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
        const bool marker = record[3] == 0x04 && record[4] == 0x00 && record[5] == 0x0A;
        const bool versionRecord = record[3] == 0x00 && record[1] == 0xAF && record[2] == 0xE0;
        if (!marker && !versionRecord)
            feed(CMD_PROGRAM, record);
    }
    (void)device.TakeOutput();  // nobody asked: the answers go nowhere
}

class WindowCrcMethods : public ::testing::Test {
protected:
    TestImage MakeImage(const DeviceKind& kind, int changedByte = -1)
    {
        ImageSpec spec;
        spec.size = 480;
        spec.crcStart = kind.crcStart;
        spec.changedByte = changedByte;
        TestImage image;
        std::string error;
        const std::string name = "image-" + std::to_string(kind.crcStart) + "-" + std::to_string(changedByte);
        EXPECT_TRUE(MakeTestImage(m_dir.Path(), name, spec, image, error)) << error;
        return image;
    }

    RecordingSink m_sink;
    vexlo_test::TempDir m_dir;
};

// A window connected to a device of `kind` over UDP, with `image` loaded.
struct Bench {
    sim::CSimDevice device;
    sim::CSimUdpServer server{device};
    TestWindow window;

    explicit Bench(const DeviceKind& kind) : device(Options(kind)) {}

    static sim::SimOptions Options(const DeviceKind& kind)
    {
        sim::SimOptions options;
        options.crcInit = kind.crcStart;
        options.appInfoAtStart = kind.atStart;
        options.rebootMs = 100;
        return options;
    }

    ::testing::AssertionResult ConnectAndLoad(const TestImage& image)
    {
        std::string why;
        if (!server.Start("127.0.0.1", 0, why))
            return ::testing::AssertionFailure() << why;
        LaunchOptions launch;
        launch.udp = UdpTarget{kLoopback, server.Port()};
        window.dlg.ApplyLaunchOptions(launch);
        if (!window.Click(IDC_CONNECT) ||
            !window.host.RunUntil(
                [&] {
                    const auto lines = LogLines(window.dlg);
                    return !lines.empty() && lines.back().rfind("Device: Build number present: ", 0) == 0;
                },
                kAnswerTimeoutMs))
            return ::testing::AssertionFailure() << "not connected: " << LogDump(window.dlg);
        window.host.Chooser().SetPath(image.path);
        if (!window.Click(IDC_LOAD_HEX) || !window.dlg.m_engine.m_image.IsOpen())
            return ::testing::AssertionFailure() << "not loaded: " << LogDump(window.dlg);
        return ::testing::AssertionSuccess();
    }

    // Clicks `button` and runs the window until a verdict; the lines from
    // the click on.
    std::vector<std::string> RunToVerdict(int button)
    {
        CVexloDlg& d = window.dlg;
        const std::size_t before = LogLines(d).size();
        const int verdicts = CountLines(d, kOk) + CountLines(d, kFailed);
        d.m_verifyButton.EnableWindow(true);
        EXPECT_TRUE(window.Click(button));
        EXPECT_TRUE(window.host.RunUntil(
            [&] { return CountLines(d, kOk) + CountLines(d, kFailed) > verdicts && !d.m_engine.IsRequestPending(); },
            kAnswerTimeoutMs))
            << LogDump(d);
        const std::vector<std::string> lines = LogLines(d);
        return {lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()};
    }
};

bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

TEST_F(WindowCrcMethods, AGoodImageVerifiesAsTheEvidenceAllows)
{
    for (const DeviceKind& kind : kDevices) {
        SCOPED_TRACE(kind.name);
        const TestImage image = MakeImage(kind);
        Bench bench(kind);
        ASSERT_TRUE(bench.ConnectAndLoad(image));
        CVexloDlg& d = bench.window.dlg;
        // The method is learned from the image: the load says nothing more
        // for a known one, and says that only the range is checked otherwise.
        const protocol::ImageEvidence& evidence = *d.m_engine.Evidence();
        EXPECT_EQ(evidence.MethodKnown(), kind.known);
        const std::string unknownLine =
            loglines::UnknownCrcMethodLine(image.crc, evidence.xmodemCrc, evidence.ccittCrc);
        EXPECT_EQ(LogHas(d, unknownLine), !kind.known);

        const std::vector<std::string> lines = bench.RunToVerdict(IDC_EPV);
        // What the device reports after the flash: the new version, or the
        // one it read at its start.
        const std::vector<std::uint8_t> reported =
            kind.atStart ? kInstalledInfo : std::vector<std::uint8_t>{1, 2, 3, 4, 0x34, 0x12, 0, 0};
        if (!kind.atStart) {
            EXPECT_EQ(lines.back(), kOk);
        } else if (kind.known) {
            // The flash holds the new version record, proven by its region.
            EXPECT_EQ(LineAfter(lines, kOk), loglines::VersionNotReadYetLine(reported, kImageVersion, kImageBuild));
            EXPECT_FALSE(Has(lines, kFailed));
        } else {
            EXPECT_EQ(lines.back(), kFailed);
            EXPECT_EQ(LineAfter(lines, loglines::VersionMismatchLine(reported, kImageVersion, kImageBuild)),
                      loglines::kRestartMayTell);
            // As the line advises: Run Application, and once the bootloader
            // is back it reports the new version.
            ASSERT_TRUE(bench.window.Click(IDC_RUN_APP));
            ASSERT_TRUE(bench.window.host.RunUntil([&] { return !d.m_engine.IsRequestPending(); }, kAnswerTimeoutMs));
            const auto back = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
            bench.window.host.RunUntil([&] { return std::chrono::steady_clock::now() > back; }, 1000);
            EXPECT_EQ(bench.RunToVerdict(IDC_VERIFY).back(), kOk);
        }
    }
}

TEST_F(WindowCrcMethods, AMissingVersionRecordFailsOnEveryDevice)
{
    for (const DeviceKind& kind : kDevices) {
        SCOPED_TRACE(kind.name);
        const TestImage image = MakeImage(kind);
        Bench bench(kind);
        ProgramWithoutVersionRecord(bench.device, image.path);
        ASSERT_TRUE(bench.ConnectAndLoad(image));
        const std::vector<std::string> lines = bench.RunToVerdict(IDC_VERIFY);
        EXPECT_EQ(lines.back(), kFailed);
        EXPECT_FALSE(Has(lines, kOk));
        // A known method tells which bytes are missing.
        const bool regionLine = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.rfind("Check of 16 bytes at 0x000AAFE0, outside the CRC range", 0) == 0;
        });
        EXPECT_EQ(regionLine, kind.known);
    }
}

TEST_F(WindowCrcMethods, AFileChangedAfterItsCrcRecordFailsOnEveryDevice)
{
    for (const DeviceKind& kind : kDevices) {
        SCOPED_TRACE(kind.name);
        const TestImage image = MakeImage(kind, 200);
        Bench bench(kind);
        ASSERT_TRUE(bench.ConnectAndLoad(image));
        CVexloDlg& d = bench.window.dlg;
        const protocol::ImageEvidence& evidence = *d.m_engine.Evidence();
        EXPECT_FALSE(evidence.MethodKnown());
        EXPECT_EQ(CountLines(d, loglines::UnknownCrcMethodLine(image.crc, evidence.xmodemCrc, evidence.ccittCrc)), 1);
        const std::vector<std::string> lines = bench.RunToVerdict(IDC_EPV);
        EXPECT_EQ(lines.back(), kFailed);
        EXPECT_FALSE(Has(lines, kOk));
    }
}
