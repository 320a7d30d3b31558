// vexlo-cli's session over the USB link, with a fake HID device and the
// simulated bootloader behind it: the whole flash, a device unplugged in the
// middle of programming, and a bootloader that leaves the bus to start its
// application.
#include "cli/loader_session.h"
#include "fake_hid_backend.h"
#include "file_text.h"
#include "platform/tick.h"
#include "protocol/frame_codec.h"
#include "tests/core/hex_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace vexlo_test;

constexpr const char* kDevicePath = "/dev/hidraw3";

class LoaderSessionUsb : public testing::Test {
protected:
    void SetUp() override
    {
        m_backend.AddDevice(kDevicePath, 0x04D8, 0x003C, &m_device);
        // An image of 400 records of 16 bytes at 0x4000, with its CRC record.
        std::vector<std::uint8_t> all;
        std::ostringstream image;
        for (int i = 0; i < 400; ++i) {
            std::vector<std::uint8_t> data(16);
            for (int j = 0; j < 16; ++j)
                data[j] = static_cast<std::uint8_t>(i * 31 + j);
            all.insert(all.end(), data.begin(), data.end());
            image << RecordLine(MakeRecord(0, static_cast<std::uint16_t>(0x4000 + 16 * i), data)) << "\r\n";
        }
        const std::uint16_t crc = protocol::Crc16(all.data(), static_cast<std::uint32_t>(all.size()));
        const std::uint32_t length = static_cast<std::uint32_t>(all.size());
        image << RecordLine(CrcRecord(0x4000, length, crc)) << "\r\n";
        image << ":00000001FF\r\n";
        m_imagePath = testing::TempDir() + "/loader_session_usb.hex";
        std::ofstream(m_imagePath, std::ios::binary) << image.str();
        m_data = all;
        m_out = std::tmpfile();
    }
    void TearDown() override { std::fclose(m_out); }

    std::string Output() { return FileText(m_out); }

    LinkChoice UsbLink() const { return LinkChoice{}; }  // USB, 04d8:003c

    vexlo_test::FakeHidBackend m_backend;
    sim::CSimDevice m_device;
    std::string m_imagePath;
    std::vector<std::uint8_t> m_data;
    std::FILE* m_out = nullptr;
};

TEST_F(LoaderSessionUsb, FlashesTheImageOverUsb)
{
    CLoaderSession session(UsbLink(), m_out);
    session.SetHidBackend(&m_backend);
    ASSERT_EQ(session.Connect(), EXIT_OK) << Output();
    ASSERT_EQ(session.LoadImage(m_imagePath), EXIT_OK) << Output();
    EXPECT_EQ(session.EraseProgramVerify(), EXIT_OK) << Output();
    const std::string out = Output();
    EXPECT_NE(out.find("Device connected\nBootloader Firmware Version: 1.7\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Flash Erased\n"), std::string::npos);
    EXPECT_NE(out.find("Programming completed\n"), std::string::npos) << out;
    const std::string last = "\nVerification successfull\n";
    EXPECT_EQ(out.rfind(last), out.size() - last.size()) << out;
    const auto flash = m_device.FlashCopy();
    for (std::size_t i = 0; i < m_data.size(); ++i)
        ASSERT_EQ(flash.Read(0x4000 + static_cast<std::uint32_t>(i)), m_data[i]) << "at " << i;
}

TEST_F(LoaderSessionUsb, DeviceUnpluggedWhileProgrammingEndsWithDeviceDisconnected)
{
    sim::SimOptions slow;
    slow.answerDelayMs = 20;  // programming then lasts long enough to pull the plug in the middle
    m_device.SetOptions(slow);
    CLoaderSession session(UsbLink(), m_out);
    session.SetHidBackend(&m_backend);
    ASSERT_EQ(session.Connect(), EXIT_OK) << Output();
    ASSERT_EQ(session.LoadImage(m_imagePath), EXIT_OK) << Output();

    std::atomic<bool> unplugged{false};
    std::thread unplug([&] {
        const std::uint32_t start = platform::GetTickCount();
        while (m_device.RequestCount(3) < 3 && platform::GetTickCount() - start < 20000)
            platform::Sleep(5);
        m_backend.InjectPlug("remove", kDevicePath);
        unplugged = true;
    });
    const int status = session.EraseProgramVerify();
    unplug.join();
    ASSERT_TRUE(unplugged);
    EXPECT_EQ(status, EXIT_DISCONNECTED) << Output();
    const std::string out = Output();
    EXPECT_NE(out.find("Device disconnected\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Programming completed"), std::string::npos) << out;
}

// The device leaves the bus when the request has reached it, while the
// request is still under way: the application's start, not a lost device.
TEST_F(LoaderSessionUsb, RunApplicationEndsWellWhenTheBootloaderLeavesTheBus)
{
    CLoaderSession session(UsbLink(), m_out);
    session.SetHidBackend(&m_backend);
    ASSERT_EQ(session.Connect(), EXIT_OK) << Output();
    std::thread leave([&] {
        const std::uint32_t start = platform::GetTickCount();
        while (m_device.RequestCount(CMD_RUN_APP) == 0 && platform::GetTickCount() - start < 5000)
            platform::Sleep(1);
        m_backend.InjectPlug("remove", kDevicePath);
    });
    const int status = session.RunApplication();
    leave.join();
    const std::string out = Output();
    EXPECT_EQ(m_device.RequestCount(CMD_RUN_APP), 1u);
    EXPECT_EQ(status, EXIT_OK) << out;
    EXPECT_NE(out.find("Command issued to run application\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Device disconnected"), std::string::npos) << out;
}

// A device reset into its bootloader while Connect waits leaves the bus and
// comes back: the session opens it again and connects.
TEST_F(LoaderSessionUsb, ConnectFollowsADeviceResetWhileItWaits)
{
    sim::SimOptions slow;
    slow.answerDelayMs = 600;  // the wait for the bootloader is still on when the device resets
    m_device.SetOptions(slow);
    CLoaderSession session(UsbLink(), m_out);
    session.SetHidBackend(&m_backend);
    std::thread reset([&] {
        const std::uint32_t start = platform::GetTickCount();
        while (m_device.RequestCount(CMD_BOOT_INFO) == 0 && platform::GetTickCount() - start < 5000)
            platform::Sleep(1);
        m_backend.InjectPlug("remove", kDevicePath);
    });
    const int status = session.Connect();
    reset.join();
    const std::string out = Output();
    EXPECT_EQ(status, EXIT_OK) << out;
    EXPECT_NE(out.find("The device left the bus and came back at /dev/hidraw3\nDevice connected\n"),
              std::string::npos) << out;
    EXPECT_EQ(out.find("Device disconnected"), std::string::npos) << out;
}

}  // namespace
