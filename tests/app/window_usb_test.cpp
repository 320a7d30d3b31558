// The window on the USB link, with a fake HID device and the simulated
// bootloader behind it (no virtual HID device can exist on this kernel):
// Connect, and the device-change events of the removal watch. Only the
// removal of the opened device disconnects; an arrival, the removal of
// another device and events naming nothing are ignored. A removal while the
// file dialog of Load Hex File is open disconnects inside the dialog's
// event loop, and the load then leaves the window disconnected.
#include "app/vexlo_dlg.h"
#include "fake_hid_backend.h"
#include "platform/file_chooser.h"
#include "test_image.h"
#include "window_test_support.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace apptest;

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
        m_dlg = std::make_unique<CVexloDlg>();
        m_dlg->m_engine.m_usb.SetBackend(&m_backend);
        m_dlg->show();
    }
    void cleanupTestCase() { m_dlg.reset(); }

    void connectOverUsb()
    {
        CVexloDlg& d = *m_dlg;
        d.m_connectButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(LogHas(d, "Device: Build number present: 0100"), kAnswerTimeoutMs);
        QVERIFY(d.m_connected);
        QCOMPARE(EnabledButtons(d), QStringLiteral("LCB"));
        QCOMPARE(d.m_pidText, std::string("0x3C"));
        QVERIFY(m_backend.MonitorAlive());
    }

    void ignoredDeviceChanges_data()
    {
        QTest::addColumn<uint>("event");
        QTest::addColumn<QString>("path");
        QTest::newRow("arrival of the opened device") << 0x8000u << kDevicePath;
        QTest::newRow("removal of another device") << 0x8004u << "/dev/hidraw9";
        QTest::newRow("removal naming nothing") << 0x8004u << "";
        QTest::newRow("an event outside the removal range") << 0x8006u << kDevicePath;
    }
    void ignoredDeviceChanges()
    {
        QFETCH(uint, event);
        QFETCH(QString, path);
        CVexloDlg& d = *m_dlg;
        const std::string before = d.m_logText;
        QVERIFY(d.OnDeviceChange(event, path.toStdString()));
        QVERIFY(d.m_connected);
        QCOMPARE(d.m_logText, before);
    }

    void watchIgnoresOtherDevices()
    {
        CVexloDlg& d = *m_dlg;
        const std::string before = d.m_logText;
        m_backend.InjectPlug("add", "/dev/hidraw5");
        m_backend.InjectPlug("remove", "/dev/hidraw5");
        QTest::qWait(300);
        QVERIFY(d.m_connected);
        QCOMPARE(d.m_logText, before);
    }

    void removalOfOpenedDeviceDisconnects()
    {
        CVexloDlg& d = *m_dlg;
        m_backend.InjectPlug("remove", kDevicePath);
        QTRY_VERIFY_WITH_TIMEOUT(!d.m_connected, kAnswerTimeoutMs);
        QCOMPARE(LogLines(d).back(), std::string("Device disconnected"));
        QCOMPARE(EnabledButtons(d), QStringLiteral("C"));
        QCOMPARE(d.m_connectButton->text(), QStringLiteral("Connect"));
        QVERIFY(!d.m_engine.IsLinkOpen(LINK_USB));
        // The watch ends with the link.
        QTRY_VERIFY_WITH_TIMEOUT(!m_backend.MonitorAlive(), kAnswerTimeoutMs);
        QVERIFY(m_sink.Messages().empty());
    }

    void removalWhileChoosingAFile()
    {
        CVexloDlg& d = *m_dlg;
        d.m_connectButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(d.m_connected && LogHas(d, "Device: Build number present: 0100"), kAnswerTimeoutMs);
        QTemporaryDir dir;
        TestImage image;
        QString error;
        QVERIFY2(MakeTestImage(dir.path(), QStringLiteral("image"), ImageSpec{}, image, error), qPrintable(error));
        UnplugWhileChoosing chooser(m_backend, d, image.path.toStdString());
        d.m_engine.m_image.SetFileChooser(&chooser);
        const std::uint32_t imageInfosBefore = m_device.RequestCount(CMD_IMAGE_INFO);

        d.m_loadButton->click();
        // The image is loaded, but the window stays disconnected: nothing
        // offered, nothing sent to a device that is gone.
        const std::string named = "Hex file: image.hex (" + image.path.toStdString() + ")";
        QCOMPARE(LastLogLines(d, 6),
                 (std::vector<std::string>{"Device disconnected", "Hex file loaded successfully",
                                           "Firmware Version of hex file: 1.2", "Hardware Version of hex file: 3;4",
                                           "Build number of hex file: 1234", named}));
        QCOMPARE(EnabledButtons(d), QStringLiteral("C"));
        QCOMPARE(d.m_connectButton->text(), QStringLiteral("Connect"));
        QCOMPARE(int(d.m_engine.m_command), int(CMD_APP_INFO));  // no identity request built
        QVERIFY(!d.m_engine.IsRequestPending());
        QCOMPARE(m_device.RequestCount(CMD_IMAGE_INFO), imageInfosBefore);
        d.m_engine.m_image.SetFileChooser(nullptr);
    }

private:
    RecordingSink m_sink;
    sim::CSimDevice m_device;
    vexlo_test::FakeHidBackend m_backend;
    std::unique_ptr<CVexloDlg> m_dlg;
};

QTEST_MAIN(WindowUsbTest)
#include "window_usb_test.moc"
