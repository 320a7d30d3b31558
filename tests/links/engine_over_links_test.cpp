// Whole Erase-Program-Verify runs through the engine, the way the window
// drives them, over the USB HID link (the simulator's HID device, the
// simulated bootloader behind it) and over the serial link (a
// pseudo-terminal served by the simulated bootloader). The device's flash
// must then hold the image.
#include "protocol/flash_engine.h"
#include "sim/sim_device.h"
#include "sim/sim_hid_backend.h"
#include "sim/sim_servers.h"
#include "tests/core/test_support.h"
#include "tests/links/message_recorder.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {

using namespace std::chrono_literals;
using vexlo_test::Bytes;

constexpr std::uint32_t kImageStart = 0x4000;
constexpr std::size_t kImageBytes = 3000;  // not a whole number of records

// An image with a version record, data records whose bytes include every
// framing character, and a CRC record over the data.
struct TestImage {
    std::string path;
    std::map<std::uint32_t, std::uint8_t> flash;  // what the device must hold afterwards
    std::uint16_t crc = 0;
};

TestImage MakeImage(const vexlo_test::TempDir& dir)
{
    std::mt19937 random(20240611);
    Bytes data(kImageBytes);
    for (std::uint8_t& b : data)
        b = static_cast<std::uint8_t>(random());
    data[0] = 0x01;  // SOH, EOT and DLE inside the payload must be stuffed
    data[1] = 0x04;
    data[2] = 0x10;

    TestImage image;
    vexlo_test::HexText hex;
    hex.Add(vexlo_test::MakeRecord(4, 0, {0x00, 0x00}));
    for (std::size_t at = 0; at < data.size(); at += 32) {
        const std::size_t n = std::min<std::size_t>(32, data.size() - at);
        const Bytes chunk(data.begin() + static_cast<std::ptrdiff_t>(at),
                          data.begin() + static_cast<std::ptrdiff_t>(at + n));
        hex.AddData(static_cast<std::uint16_t>(kImageStart + at), chunk);
        for (std::size_t i = 0; i < n; ++i)
            image.flash[kImageStart + static_cast<std::uint32_t>(at + i)] = chunk[i];
    }
    const Bytes version = vexlo_test::VersionRecord(2, 5, 1, 3, 0x00012345);
    hex.Add(vexlo_test::VersionMarkerRecord()).Add(version);
    for (std::size_t i = 0; i < 16; ++i)
        image.flash[sim::kVersionRecordAddress + static_cast<std::uint32_t>(i)] = version[4 + i];
    image.crc = vexlo_test::ReferenceCrc16(data);
    hex.Add(vexlo_test::CrcRecord(kImageStart, static_cast<std::uint32_t>(data.size()), image.crc));
    hex.Add(vexlo_test::EofRecord());
    image.path = dir.Write("image.hex", hex.Text("\r\n"));
    return image;
}

// Waits for the answer to `command`; fails on anything else.
std::vector<std::uint8_t> ExpectResponse(vexlo_test::NotificationRecorder& notes, std::uint8_t command)
{
    const std::optional<vexlo_test::Notification> n = notes.WaitNext(30s);
    if (!n) {
        ADD_FAILURE() << "no notification for command " << int(command);
        return {};
    }
    EXPECT_EQ(n->message, platform::WM_BOOT_RESPONSE);
    EXPECT_EQ(n->wParam, command);
    return n->payload;
}

// Erase, program, verify as the window does it; then the device's flash is
// compared with the image byte for byte.
void EraseProgramVerify(CFlashEngine& engine, sim::CSimDevice& device, const TestImage& image)
{
    vexlo_test::NotificationRecorder notes;
    ASSERT_TRUE(engine.m_image.ScanFile(image.path)) << engine.m_image.LastError();
    engine.StartWorker(&notes);

    ASSERT_TRUE(engine.BuildRequest(CMD_ERASE, 2, 30000));
    ExpectResponse(notes, CMD_ERASE);
    ASSERT_TRUE(engine.BuildRequest(CMD_PROGRAM, 3, 2000));
    ExpectResponse(notes, CMD_PROGRAM);
    ASSERT_TRUE(engine.BuildRequest(CMD_READ_CRC, 3, 30000));
    const std::vector<std::uint8_t> crc = ExpectResponse(notes, CMD_READ_CRC);
    engine.StopWorker();
    engine.CloseLink();

    ASSERT_GE(crc.size(), 2u);
    EXPECT_EQ(crc[0] | crc[1] << 8, image.crc);
    EXPECT_EQ(engine.GetExpectedCrc(), image.crc);
    EXPECT_EQ(device.EraseCount(), 1u);

    const sim::CSimFlash flash = device.FlashCopy();
    std::size_t written = 0;
    for (const auto& [address, run] : flash.WrittenRuns())
        written += run.size();
    EXPECT_EQ(written, image.flash.size()) << "bytes written outside the image";
    std::size_t differing = 0;
    for (const auto& [address, byte] : image.flash)
        differing += flash.Read(address) != byte;
    EXPECT_EQ(differing, 0u);
    EXPECT_TRUE(notes.WaitNext(0ms) == std::nullopt) << "a notification too many";
}

// Unpaced (answers at once), and paced as the real links are (full-speed
// frames, 10 bit times per byte at 115200 baud) with the device's own time
// for erasing and programming: the flash must hold the image either way,
// and a paced run can never beat the wire bound the simulator books.
class EngineOverLinksTest : public testing::TestWithParam<bool> {
protected:
    bool Paced() const { return GetParam(); }
    static sim::DeviceTime SlowFlash()
    {
        sim::DeviceTime time;
        time.eraseMs = 150;
        time.perBatchUs = 400;
        time.perProgrammedByteNs = 2000;
        return time;
    }
    // The device time the image costs: the erase, each batch, each data byte.
    static std::int64_t ExpectedDeviceNs(const sim::CSimDevice& device, const TestImage& image)
    {
        const sim::DeviceTime t = SlowFlash();
        return std::int64_t{t.eraseMs} * 1'000'000 + std::int64_t{t.perBatchUs} * 1000 * device.RequestCount(CMD_PROGRAM) +
               std::int64_t{t.perProgrammedByteNs} * static_cast<std::int64_t>(image.flash.size());
    }
    static void ExpectWithinPhysics(const sim::WireStats& stats, std::int64_t slackNs)
    {
        EXPECT_GT(stats.ProgramBoundNs(), 0);
        EXPECT_GE(stats.ProgramElapsedNs(), stats.ProgramBoundNs() - slackNs)
            << "faster than the wire: " << sim::FormatWireStats(stats);
        EXPECT_EQ(stats.programRequests.frames, stats.programAnswers.frames);
    }
};

TEST_P(EngineOverLinksTest, EraseProgramVerifyOverUsbHid)
{
    vexlo_test::TempDir dir;
    const TestImage image = MakeImage(dir);
    vexlo_test::MessageRecorder messages;
    sim::CSimDevice device;
    sim::CSimHidBackend backend;
    const sim::WireOptions wire{Paced() ? sim::WireKind::UsbFullSpeed : sim::WireKind::None, SlowFlash()};
    sim::CSimHidDevice& hid = backend.AddDevice("/dev/hidraw0", 0x04D8, 0x003C, &device, "TQX-5 Bootloader", wire);

    CFlashEngine engine;
    engine.m_usb.SetBackend(&backend);
    engine.OpenLink(LINK_USB, -1, -1, 0x4D8, 0x3C, 0, 0);
    ASSERT_TRUE(engine.IsLinkOpen(LINK_USB)) << testing::PrintToString(messages.Texts());
    EraseProgramVerify(engine, device, image);

    // Every frame went out in whole reports behind report id 0.
    const std::vector<sim::HidReport> reports = hid.Written();
    EXPECT_GT(reports.size(), device.RequestCount(CMD_PROGRAM));
    for (const sim::HidReport& r : reports) {
        ASSERT_EQ(r.size(), 65u);
        EXPECT_EQ(r[0], 0);
    }
    EXPECT_TRUE(messages.Shown().empty());

    const sim::WireStats stats = hid.Stats();
    EXPECT_EQ(stats.requests.units, reports.size());
    if (Paced()) {
        // One report per 1 ms frame each way; the last answer arrives as its frame starts.
        EXPECT_EQ(stats.programRequests.wireNs, std::int64_t(stats.programRequests.units) * sim::kUsbFrameNs);
        // Device time counts in whole frames: the part inside a frame wait costs nothing.
        EXPECT_EQ(stats.deviceNs % sim::kUsbFrameNs, 0);
        EXPECT_GE(stats.deviceNs, std::int64_t{SlowFlash().eraseMs} * 1'000'000);
        EXPECT_LE(stats.deviceNs, ExpectedDeviceNs(device, image));
        ExpectWithinPhysics(stats, sim::kUsbFrameNs);
    }
}

TEST_P(EngineOverLinksTest, EraseProgramVerifyOverSerial)
{
    vexlo_test::TempDir dir;
    const TestImage image = MakeImage(dir);
    vexlo_test::MessageRecorder messages;
    sim::CSimDevice device;
    sim::CSimPtyServer server(device);
    if (Paced())
        server.SetPacing(true, SlowFlash());
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;

    CFlashEngine engine;
    engine.m_serial.SetPortOverride(server.SlavePath(), 115200);
    engine.OpenLink(LINK_SERIAL, -1, -1, 0, 0, 0, 0);  // the window's empty lists
    ASSERT_TRUE(engine.IsLinkOpen(LINK_SERIAL)) << testing::PrintToString(messages.Texts());
    EraseProgramVerify(engine, device, image);
    EXPECT_TRUE(messages.Shown().empty());

    const sim::WireStats stats = server.Stats();
    EXPECT_GT(stats.programRequests.bytes, image.flash.size());  // the data and the records around it
    if (Paced()) {
        EXPECT_EQ(stats.programRequests.wireNs,
                  std::int64_t(stats.programRequests.bytes) * sim::SerialByteNs(115200));
        EXPECT_EQ(stats.deviceNs, ExpectedDeviceNs(device, image));
        ExpectWithinPhysics(stats, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Links, EngineOverLinksTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Paced" : "Unpaced"; });

}  // namespace
