// The Qt window against a simulated TQX-5 on a real USB bus: the window's
// own HID link (hidapi over hidraw, the removal watch) with nothing put in
// its place. Runs in the QEMU guest only, one test function a run, started
// by tests/usb/cases.py with the gadget it has made:
//   VEXLO_USB_SERIAL  the gadget's USB serial number (the window's
//                     --usb-serial)
//   VEXLO_TEST_IMAGE  the hex file Load Hex File is given
//   VEXLO_SIM_PID     the simulator, for the test that resets the device
#include "app/qt/qt_vexlo_dlg.h"
#include "app/resource_ids.h"
#include "platform/file_chooser.h"
#include "window_test_support.h"

#include <QPushButton>
#include <QtTest>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>
#include <unistd.h>

using namespace apptest;
using namespace res;

namespace {

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Load Hex File's choice, made without a dialog.
class GivenFile final : public platform::IFileChooser {
public:
    explicit GivenFile(std::string path) : m_path(std::move(path)) {}
    std::optional<std::string> ChooseOpenFile(const std::string&) override { return m_path; }

private:
    std::string m_path;
};

// Whether the kernel shows a HID device with this USB serial number.
bool DeviceAttached(const std::string& serial)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const fs::directory_entry& node : fs::directory_iterator("/sys/class/hidraw", ec)) {
        std::ifstream in(node.path() / "device" / ".." / ".." / "serial");
        std::string line;
        if (std::getline(in, line) && line == serial)
            return true;
    }
    return false;
}

}  // namespace

class UsbWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_sink = std::make_unique<RecordingSink>();
        m_chooser = std::make_unique<GivenFile>(Env("VEXLO_TEST_IMAGE"));
        m_window = std::make_unique<CQtVexloDlg>();
        LaunchOptions options;
        options.usbSerial = Env("VEXLO_USB_SERIAL");
        m_window->Dlg().ApplyLaunchOptions(options);
        m_window->Dlg().m_engine.m_image.SetFileChooser(m_chooser.get());
        m_window->show();
    }
    void cleanup()
    {
        m_window.reset();
        m_chooser.reset();
        m_sink.reset();
    }

    // Connect, Load Hex File, Erase-Program-Verify; then Run Application,
    // after which the bootloader leaves the bus: a removal while connected.
    void flashThenRunApplication()
    {
        CVexloDlg& d = m_window->Dlg();
        ConnectAndLoad();
        Button(*m_window, IDC_EPV)->click();
        QTRY_VERIFY_WITH_TIMEOUT(LogHas(d, "Verification successfull"), kLongTimeoutMs);
        QCOMPARE(EnabledButtons(*m_window), QStringLiteral("LVRCXB"));

        Button(*m_window, IDC_RUN_APP)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!d.m_connected, kAnswerTimeoutMs);
        QCOMPARE(LogLines(d).back(), std::string("Device disconnected"));
        QCOMPARE(EnabledButtons(*m_window), QStringLiteral("C"));
        QCOMPARE(Button(*m_window, IDC_CONNECT)->text(), QStringLiteral("Connect"));
        QVERIFY2(m_sink->Messages().empty(), Shown().c_str());
    }

    // The gadget pulls its cable in the middle of programming.
    void pulledWhileProgramming()
    {
        CVexloDlg& d = m_window->Dlg();
        ConnectAndLoad();
        Button(*m_window, IDC_EPV)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!d.m_connected, kLongTimeoutMs);
        QCOMPARE(LogLines(d).back(), std::string("Device disconnected"));
        QVERIFY(!LogHas(d, "Programming completed"));
        QVERIFY(!LogHas(d, "Verification successfull"));
        QCOMPARE(EnabledButtons(*m_window), QStringLiteral("C"));
        QCOMPARE(Button(*m_window, IDC_CONNECT)->text(), QStringLiteral("Connect"));
        QVERIFY(!d.m_engine.IsLinkOpen(LINK_USB));
    }

    // The device is reset into its bootloader while Connect waits for it:
    // the removal makes a fresh attempt, which finds nothing while the
    // device is away; a Connect once it is back connects.
    void resetWhileConnectWaits()
    {
        CVexloDlg& d = m_window->Dlg();
        const std::string serial = Env("VEXLO_USB_SERIAL");
        Button(*m_window, IDC_CONNECT)->click();
        QTRY_VERIFY_WITH_TIMEOUT(LogHas(d, "Please reset device and invoke bootloader"), kAnswerTimeoutMs);
        QVERIFY(!d.m_connected);
        QCOMPARE(::kill(static_cast<pid_t>(std::stoi(Env("VEXLO_SIM_PID"))), SIGUSR1), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!m_sink->Messages().empty(), kAnswerTimeoutMs);
        QVERIFY2(m_sink->Messages().front().text.find("is not found") != std::string::npos, Shown().c_str());
        QVERIFY(!d.m_connected);
        QCOMPARE(EnabledButtons(*m_window), QStringLiteral("C"));

        QTRY_VERIFY_WITH_TIMEOUT(DeviceAttached(serial), kAnswerTimeoutMs);
        m_sink->Clear();
        Button(*m_window, IDC_CONNECT)->click();
        QTRY_VERIFY_WITH_TIMEOUT(d.m_connected, kAnswerTimeoutMs);
        QVERIFY2(m_sink->Messages().empty(), Shown().c_str());
    }

private:
    void ConnectAndLoad()
    {
        CVexloDlg& d = m_window->Dlg();
        Button(*m_window, IDC_CONNECT)->click();
        // Connected once the application's information has come, too.
        QTRY_VERIFY_WITH_TIMEOUT(d.m_logText.find("Device: Build number present") != std::string::npos ||
                                     !m_sink->Messages().empty(),
                                 kAnswerTimeoutMs);
        QVERIFY2(d.m_connected, Shown().c_str());
        Button(*m_window, IDC_LOAD_HEX)->click();
        QTRY_VERIFY_WITH_TIMEOUT(Button(*m_window, IDC_EPV)->isEnabled(), kAnswerTimeoutMs);
    }

    std::string Shown() const
    {
        std::string all;
        for (const auto& message : m_sink->Messages())
            all += message.text + "\n";
        return all + LogDump(m_window->Dlg()).toStdString();
    }

    std::unique_ptr<RecordingSink> m_sink;
    std::unique_ptr<GivenFile> m_chooser;
    std::unique_ptr<CQtVexloDlg> m_window;
};

QTEST_MAIN(UsbWindowTest)
#include "usb_window_test.moc"
