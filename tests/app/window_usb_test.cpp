// The Qt window's watch of the opened USB device, with a fake HID device and
// the simulated bootloader behind it (no virtual HID device can exist on
// this kernel): the link's device-change source is watched by the event
// loop, so a removal reaches the behaviour while the window waits, and
// while the file dialog of Load Hex File runs its own event loop. Which
// events disconnect is the behaviour's rule (tests/window).
#include "app/qt/qt_vexlo_dlg.h"
#include "app/resource_ids.h"
#include "fake_hid_backend.h"
#include "platform/file_chooser.h"
#include "tests/core/temp_dir.h"
#include "window_test_support.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QtTest>

#include <memory>

using namespace apptest;
using namespace res;

namespace {

constexpr const char* kDevicePath = "/dev/hidraw4";

// A file dialog during which the device is unplugged: the removal is
// handled in the dialog's own event loop, as with the desktop's dialog,
// before the technician picks the file.
class UnplugWhileChoosing final : public platform::IFileChooser {
public:
    UnplugWhileChoosing(vexlo_test::FakeHidBackend& backend, const CVexloDlg& dlg, std::string path)
        : m_backend(backend), m_dlg(dlg), m_path(std::move(path))
    {
    }
    std::optional<std::string> ChooseOpenFile(const std::string&) override
    {
        m_backend.InjectPlug("remove", kDevicePath);
        QElapsedTimer clock;
        clock.start();
        while (m_dlg.m_connected && clock.elapsed() < kAnswerTimeoutMs)
            QTest::qWait(10);
        return m_path;
    }

private:
    vexlo_test::FakeHidBackend& m_backend;
    const CVexloDlg& m_dlg;
    std::string m_path;
};

}  // namespace

class WindowUsbTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_backend.AddDevice(kDevicePath, 0x04D8, 0x003C, &m_device);
        m_window = std::make_unique<CQtVexloDlg>();
        m_window->Dlg().m_engine.m_usb.SetBackend(&m_backend);
        m_window->show();
    }
    void cleanupTestCase() { m_window.reset(); }

    void connectOverUsb()
    {
        CVexloDlg& d = m_window->Dlg();
        Button(*m_window, IDC_CONNECT)->click();
        QTRY_VERIFY_WITH_TIMEOUT(LogHas(d, "Device: Build number present: 0100"), kAnswerTimeoutMs);
        QVERIFY(d.m_connected);
        QCOMPARE(EnabledButtons(*m_window), QStringLiteral("LCB"));
        QVERIFY(m_backend.MonitorAlive());
    }

    void watchIgnoresOtherDevices()
    {
        CVexloDlg& d = m_window->Dlg();
        const std::string before = d.m_logText;
        m_backend.InjectPlug("add", "/dev/hidraw5");
        m_backend.InjectPlug("remove", "/dev/hidraw5");
        QTest::qWait(300);
        QVERIFY(d.m_connected);
        QCOMPARE(d.m_logText, before);
    }

    void removalOfOpenedDeviceDisconnects()
    {
        CVexloDlg& d = m_window->Dlg();
        m_backend.InjectPlug("remove", kDevicePath);
        QTRY_VERIFY_WITH_TIMEOUT(!d.m_connected, kAnswerTimeoutMs);
        QCOMPARE(LogLines(d).back(), std::string("Device disconnected"));
        QCOMPARE(EnabledButtons(*m_window), QStringLiteral("C"));
        QCOMPARE(Button(*m_window, IDC_CONNECT)->text(), QStringLiteral("Connect"));
        QVERIFY(!d.m_engine.IsLinkOpen(LINK_USB));
        // The watch ends with the link.
        QTRY_VERIFY_WITH_TIMEOUT(!m_backend.MonitorAlive(), kAnswerTimeoutMs);
        QVERIFY(m_sink.Messages().empty());
    }

    void removalWhileChoosingAFile()
    {
        CVexloDlg& d = m_window->Dlg();
        Button(*m_window, IDC_CONNECT)->click();
        QTRY_VERIFY_WITH_TIMEOUT(d.m_connected && LogHas(d, "Device: Build number present: 0100"), kAnswerTimeoutMs);
        vexlo_test::TempDir dir;
        TestImage image;
        std::string error;
        QVERIFY2(MakeTestImage(dir.Path(), "image", ImageSpec{}, image, error), error.c_str());
        UnplugWhileChoosing chooser(m_backend, d, image.path);
        d.m_engine.m_image.SetFileChooser(&chooser);
        const std::uint32_t imageInfosBefore = m_device.RequestCount(CMD_IMAGE_INFO);

        Button(*m_window, IDC_LOAD_HEX)->click();
        // The image is loaded, but the window stays disconnected: nothing
        // offered, nothing sent to a device that is gone.
        std::vector<std::string> expected{"Device disconnected"};
        for (const std::string& line : windowtest::LoadedImageLines(image.path))
            expected.push_back(line);
        QCOMPARE(LastLogLines(d, 6), expected);
        QCOMPARE(EnabledButtons(*m_window), QStringLiteral("C"));
        QCOMPARE(int(d.m_engine.m_command), int(CMD_APP_INFO));  // no identity request built
        QCOMPARE(m_device.RequestCount(CMD_IMAGE_INFO), imageInfosBefore);
        d.m_engine.m_image.SetFileChooser(nullptr);
    }

private:
    RecordingSink m_sink;
    sim::CSimDevice m_device;
    vexlo_test::FakeHidBackend m_backend;
    std::unique_ptr<CQtVexloDlg> m_window;
};

QTEST_MAIN(WindowUsbTest)
#include "window_usb_test.moc"
