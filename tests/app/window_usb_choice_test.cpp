// `vexlo --usb-serial SN` and `--usb-path PATH`: with several TQX-5 devices
// attached, Connect opens the one chosen, not the first one enumerated, and
// names what it looked for when that one is not there. Two fake HID devices
// stand in for real ones (no virtual HID device can exist on this kernel),
// each with its own simulated bootloader.
#include "app/launch_options.h"
#include "app/vexlo_dlg.h"
#include "fake_hid_backend.h"
#include "window_test_support.h"

#include <QPushButton>
#include <QtTest>

#include <memory>

using namespace apptest;

// Covers a USB device choice from command-line parsing to the Connect click, in three data-driven
// tests: parsing, a connect that succeeds and a connect whose device is missing. The parsing test
// stands alone; the other two build a fresh message sink and dialog for each row and let StartWith
// apply the row's serial and path before they click Connect. The fake backend and both simulated
// devices belong to the test object and live through all rows, so request counts carry over from
// one row to the next.
class WindowUsbChoiceTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Both devices carry the same VID and PID, so only the serial number or the path tells
        // them apart. The order of the two calls matters: the row without a choice expects
        // /dev/hidraw3, the one added first.
        m_backend.AddDevice("/dev/hidraw3", 0x04D8, 0x003C, &m_first).SetSerial("TQX5-0001");
        m_backend.AddDevice("/dev/hidraw8", 0x04D8, 0x003C, &m_second).SetSerial("TQX5-0002");
    }

    void launchOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("path");
        QTest::newRow("serial") << QStringList{"--usb-serial", "TQX5-0002"} << true << "TQX5-0002" << "";
        QTest::newRow("path") << QStringList{"--usb-path=/dev/hidraw8"} << true << "" << "/dev/hidraw8";
        QTest::newRow("both") << QStringList{"--usb-serial", "A1", "--usb-path", "/dev/hidraw1"} << true << "A1"
                              << "/dev/hidraw1";
        // An option given with an empty value is refused, not taken as no choice.
        QTest::newRow("empty serial") << QStringList{"--usb-serial="} << false << "" << "";
        QTest::newRow("no value") << QStringList{"--usb-path"} << false << "" << "";
        // A USB choice excludes the other two links, so combining it with --udp or --serial fails
        // to parse.
        QTest::newRow("with --udp") << QStringList{"--usb-serial", "A1", "--udp", "127.0.0.1"} << false << "" << "";
        QTest::newRow("with --serial") << QStringList{"--usb-path", "/dev/hidraw1", "--serial", "/dev/ttyS0"} << false
                                       << "" << "";
    }
    void launchOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, ok);
        QFETCH(QString, serial);
        QFETCH(QString, path);
        LaunchOptions options;
        std::string message;
        bool exitNow = false;
        // The parser expects the program name as the first argument, so it is put in front of the
        // row's own.
        QCOMPARE(ParseLaunchOptions(QStringList{QStringLiteral("vexlo")} + arguments, options, message, exitNow), ok);
        if (!ok) {
            QVERIFY(!message.empty());
            return;
        }
        QCOMPARE(QString::fromStdString(options.usbSerial), serial);
        QCOMPARE(QString::fromStdString(options.usbPath), path);
    }

    void connectOpensTheChosenDevice_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("opened");
        QTest::newRow("no choice: the first") << "" << "" << "/dev/hidraw3";
        QTest::newRow("by serial number") << "TQX5-0002" << "" << "/dev/hidraw8";
        QTest::newRow("by path") << "" << "/dev/hidraw8" << "/dev/hidraw8";
        QTest::newRow("serial and path agree") << "TQX5-0001" << "/dev/hidraw3" << "/dev/hidraw3";
    }
    void connectOpensTheChosenDevice()
    {
        QFETCH(QString, serial);
        QFETCH(QString, path);
        QFETCH(QString, opened);
        RecordingSink sink;
        CVexloDlg d;
        StartWith(d, serial, path);
        // The simulators outlive the rows, so only growth from these starting counts shows which
        // device this click reached.
        const std::uint32_t firstBefore = m_first.RequestCount(CMD_BOOT_INFO);
        const std::uint32_t secondBefore = m_second.RequestCount(CMD_BOOT_INFO);

        d.m_connectButton->click();
        // The device's answer arrives after click() returns, so this keeps the event loop running
        // until both the connected state and the log line are there.
        QTRY_VERIFY_WITH_TIMEOUT(d.m_connected && LogHas(d, "Device: Build number present: 0100"), kAnswerTimeoutMs);
        QCOMPARE(QString::fromStdString(d.m_engine.m_usb.OpenedPath()), opened);
        // Only the chosen device was spoken to.
        const bool second = opened == QStringLiteral("/dev/hidraw8");
        // For /dev/hidraw8, second is true: the first count must stand still and the second must
        // have grown.
        QCOMPARE(m_first.RequestCount(CMD_BOOT_INFO) > firstBefore, !second);
        QCOMPARE(m_second.RequestCount(CMD_BOOT_INFO) > secondBefore, second);
        QVERIFY(sink.Messages().empty());
        d.m_connectButton->click();  // Disconnect
        QVERIFY(!d.m_connected);
    }

    void chosenDeviceMissing_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        QTest::newRow("serial") << "TQX5-0009" << ""
                                << "USB Device with VID= 0x4D8 and PID= 0x3C with serial number TQX5-0009 is not found";
        QTest::newRow("path") << "" << "/dev/hidraw5"
                              << "USB Device with VID= 0x4D8 and PID= 0x3C at /dev/hidraw5 is not found";
        // Each value matches an attached device, but not the same one, so nothing is opened and
        // the message names both.
        QTest::newRow("serial of one, path of the other")
            << "TQX5-0001" << "/dev/hidraw8"
            << "USB Device with VID= 0x4D8 and PID= 0x3C with serial number TQX5-0001 at /dev/hidraw8 is not found";
    }
    void chosenDeviceMissing()
    {
        QFETCH(QString, serial);
        QFETCH(QString, path);
        QFETCH(QString, message);
        RecordingSink sink;
        CVexloDlg d;
        StartWith(d, serial, path);
        d.m_connectButton->click();
        // Checked without waiting: the failure must be reported before click() returns, and only
        // once.
        QCOMPARE(sink.Messages().size(), std::size_t{1});
        QCOMPARE(QString::fromStdString(sink.Messages()[0].text), message);
        QVERIFY(!d.m_connected);
        QVERIFY(!d.m_engine.IsLinkOpen(LINK_USB));
        QCOMPARE(EnabledButtons(d), QStringLiteral("C"));
    }

private:
    // The window as `vexlo --usb-serial SERIAL --usb-path PATH` opens it
    // (empty: the option not given), on the two fake devices.
    void StartWith(CVexloDlg& d, const QString& serial, const QString& path)
    {
        // The dialog gets a pointer to the test object's backend, which outlives the dialogs local
        // to each test. It must be set before Connect is clicked.
        d.m_engine.m_usb.SetBackend(&m_backend);
        LaunchOptions options;
        options.usbSerial = serial.toStdString();
        options.usbPath = path.toStdString();
        d.ApplyLaunchOptions(options);
    }

    sim::CSimDevice m_first;
    sim::CSimDevice m_second;
    // Declared after the simulators whose addresses it is given, so it is destroyed before them.
    vexlo_test::FakeHidBackend m_backend;
};

QTEST_MAIN(WindowUsbChoiceTest)
#include "window_usb_choice_test.moc"
