// The window against the simulated TQX-5 over UDP, as a technician uses it:
// Connect, Load Hex File, Erase-Program-Verify with the buttons after each
// step, Verify, Run Application, a device that stops answering, Bootloader
// Ver and Disconnect; then a 256 KiB image with more records than 16 bits
// count, watched on the progress bar and compared with the simulator's
// flash; and the serial option against the simulator on a pseudo-terminal.
#include "app/launch_options.h"
#include "app/vexlo_dlg.h"
#include "platform/file_chooser.h"
#include "sim/sim_servers.h"
#include "test_image.h"
#include "window_test_support.h"

#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace apptest;

namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;
const std::vector<std::string> kConnectedLog = {
    "Device connected",
    "Bootloader Firmware Version: 1.7",
    "Device: Firmware Version present: 1.0",
    "Device: Hardware Version present: 1;0",
    "Device: Build number present: 0100",
};

int CountLines(const CVexloDlg& dlg, const std::string& line)
{
    int n = 0;
    for (const std::string& l : LogLines(dlg))
        n += l == line ? 1 : 0;
    return n;
}

// Whether the simulator's flash holds exactly the image: its program bytes
// where they load, its version record, and nothing else.
bool FlashEqualsImage(const sim::CSimDevice& device, const TestImage& image, QString& why)
{
    const sim::CSimFlash flash = device.FlashCopy();
    for (std::size_t i = 0; i < image.data.size(); ++i) {
        const std::uint32_t address = image.address + static_cast<std::uint32_t>(i);
        if (flash.Read(address) != image.data[i]) {
            why = QStringLiteral("byte at 0x%1 differs").arg(address, 0, 16);
            return false;
        }
    }
    std::size_t written = 0;
    for (const auto& [address, run] : flash.WrittenRuns())
        written += run.size();
    const std::size_t versionRecordBytes = 16;
    if (written != image.data.size() + versionRecordBytes) {
        why = QStringLiteral("%1 bytes written, %2 expected").arg(written).arg(image.data.size() + versionRecordBytes);
        return false;
    }
    return true;
}

}  // namespace

class WindowSessionTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        ImageSpec spec;
        spec.size = 480;  // 30 program records: three batches
        QString error;
        QVERIFY2(MakeTestImage(m_dir.path(), QStringLiteral("small"), spec, m_image, error), qPrintable(error));
        std::string reason;
        QVERIFY2(m_server.Start("127.0.0.1", 0, reason), reason.c_str());
        m_dlg = std::make_unique<CVexloDlg>();
        LaunchOptions options;
        options.udp = UdpTarget{kLoopback, m_server.Port()};
        m_dlg->ApplyLaunchOptions(options);
        m_dlg->m_engine.m_image.SetFileChooser(&m_chooser);
        m_chooser.SetPath(m_image.path.toStdString());
        m_dlg->show();
    }
    void cleanupTestCase()
    {
        m_dlg.reset();
        m_server.Stop();
    }

    void connect()
    {
        CVexloDlg& d = *m_dlg;
        d.m_connectButton->click();
        // Waiting for the bootloader: only Connect, still so named.
        QCOMPARE(LogLines(d), std::vector<std::string>{"Please reset device and invoke bootloader"});
        QCOMPARE(EnabledButtons(d), QStringLiteral("C"));
        QCOMPARE(d.m_connectButton->text(), QStringLiteral("Connect"));
        QTRY_VERIFY_WITH_TIMEOUT(LogLines(d).size() == kConnectedLog.size(), kAnswerTimeoutMs);
        QCOMPARE(LogLines(d), kConnectedLog);
        QVERIFY(d.m_connected);
        QCOMPARE(d.m_connectButton->text(), QStringLiteral("Disconnect"));
        QCOMPARE(EnabledButtons(d), QStringLiteral("LCB"));
        QVERIFY(m_sink.Messages().empty());
    }

    void loadHexFile()
    {
        CVexloDlg& d = *m_dlg;
        // Slow answers from here to the end of Erase-Program-Verify: every
        // step of the chain can be seen, and the image information that Load
        // Hex File sends still awaits its answer when the chain starts.
        sim::SimOptions slow;
        slow.answerDelayMs = 120;
        m_device.SetOptions(slow);
        const std::uint32_t imageInfosBefore = m_device.RequestCount(CMD_IMAGE_INFO);
        d.m_loadButton->click();
        QCOMPARE(LastLogLines(d, 4), (std::vector<std::string>{"Hex file loaded successfully", "Firmware Version of hex file: 1.2",
                                                 "Hardware Version of hex file: 3;4", "Build number of hex file: 1234"}));
        QCOMPARE(EnabledButtons(d), QStringLiteral("LCXB"));
        // The image's identity went out to the device by itself.
        QTRY_VERIFY_WITH_TIMEOUT(m_device.RequestCount(CMD_IMAGE_INFO) > imageInfosBefore, kAnswerTimeoutMs);
        QCOMPARE(m_device.LastImageInfo(), 0x1234u + 1 + 2 + 3 + 4);
    }

    void eraseProgramVerify()
    {
        CVexloDlg& d = *m_dlg;
        // Clicked while the image information's answer is on its way: the
        // erase goes out once that answer is in, and is not ended by it.
        QVERIFY(d.m_engine.IsRequestPending());
        d.m_epvButton->click();
        QVERIFY(d.m_epvChain);
        QCOMPARE(EnabledButtons(d), QStringLiteral("C"));
        // Every button but Connect stays locked until the verification's
        // answer: at the erase answer, while programming, and at its end.
        QStringList seen;
        QElapsedTimer clock;
        clock.start();
        while (!LogHas(d, "Verification successfull") && !LogHas(d, "Verification failed") && clock.elapsed() < kAnswerTimeoutMs) {
            QTest::qWait(5);
            if (!LogHas(d, "Verification successfull") && EnabledButtons(d) != QStringLiteral("C"))
                seen << EnabledButtons(d) + QStringLiteral(" after ") + QString::fromStdString(LogLines(d).back());
        }
        seen.removeDuplicates();
        QVERIFY2(seen.isEmpty(), qPrintable(seen.join(QStringLiteral(", "))));
        QVERIFY2(LogHas(d, "Verification successfull"), qPrintable(LogDump(d)));
        QCOMPARE(LastLogLines(d, 3), (std::vector<std::string>{"Flash Erased", "Programming completed", "Verification successfull"}));
        QCOMPARE(EnabledButtons(d), QStringLiteral("LVRCXB"));
        QVERIFY(!d.m_epvChain);
        QCOMPARE(m_device.EraseCount(), 1u);
        QString why;
        QVERIFY2(FlashEqualsImage(m_device, m_image, why), qPrintable(why));
        m_device.SetOptions(sim::SimOptions{});
    }

    void verify()
    {
        CVexloDlg& d = *m_dlg;
        d.m_verifyButton->click();
        QCOMPARE(EnabledButtons(d), QStringLiteral("C"));
        QTRY_COMPARE_WITH_TIMEOUT(CountLines(d, "Verification successfull"), 2, kAnswerTimeoutMs);
        QCOMPARE(EnabledButtons(d), QStringLiteral("LVRCXB"));
    }

    void runApplication()
    {
        CVexloDlg& d = *m_dlg;
        const std::string before = d.m_logText;
        d.m_runButton->click();
        QCOMPARE(d.m_logText, before + "\nCommand issued to run application\r\n");
        QCOMPARE(EnabledButtons(d), QStringLiteral("LVRCXB"));
        QTRY_VERIFY_WITH_TIMEOUT(m_device.InApplication(), kAnswerTimeoutMs);
        // No answer is awaited, and none is missed: no line follows.
        QTest::qWait(300);
        QCOMPARE(d.m_logText, before + "\nCommand issued to run application\r\n");
        QVERIFY(d.m_connected);
        QCOMPARE(d.m_connectButton->text(), QStringLiteral("Disconnect"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_device.InApplication(), kAnswerTimeoutMs);  // back in its bootloader
    }

    void deviceStopsAnswering()
    {
        CVexloDlg& d = *m_dlg;
        sim::SimOptions silent;
        silent.silent = true;
        m_device.SetOptions(silent);
        d.m_bootVerButton->click();
        QCOMPARE(EnabledButtons(d), QStringLiteral("C"));
        // 50 tries of 200 ms, then the line and the buttons saved at the click.
        QTRY_VERIFY_WITH_TIMEOUT(LogHas(d, "No Response from the device. Operation failed"), kLongTimeoutMs);
        QCOMPARE(EnabledButtons(d), QStringLiteral("LVRCXB"));
        QVERIFY(d.m_connected);
        QCOMPARE(d.m_connectButton->text(), QStringLiteral("Disconnect"));
        m_device.SetOptions(sim::SimOptions{});
    }

    void bootloaderVer()
    {
        CVexloDlg& d = *m_dlg;
        d.m_bootVerButton->click();
        QCOMPARE(EnabledButtons(d), QStringLiteral("C"));
        QTRY_COMPARE_WITH_TIMEOUT(CountLines(d, "Bootloader Firmware Version: 1.7"), 2, kAnswerTimeoutMs);
        QCOMPARE(EnabledButtons(d), QStringLiteral("LCB"));
        // Not a new connection: the log goes on and gains no "Device connected".
        QCOMPARE(LogLines(d).front(), std::string("Device connected"));
        QCOMPARE(CountLines(d, "Device connected"), 1);
    }

    void disconnect()
    {
        CVexloDlg& d = *m_dlg;
        d.m_connectButton->click();
        QCOMPARE(LogLines(d).back(), std::string("Device disconnected"));
        QCOMPARE(EnabledButtons(d), QStringLiteral("C"));
        QCOMPARE(d.m_connectButton->text(), QStringLiteral("Connect"));
        QVERIFY(!d.m_connected);
        QVERIFY(!d.m_engine.IsWorkerRunning());
        QVERIFY(!d.m_engine.IsLinkOpen(LINK_UDP));
        QVERIFY(m_sink.Messages().empty());
    }

    void largeImage()
    {
        // 256 KiB in records of 4 bytes: 65543 records, more than the 16
        // bits of a plain progress range.
        QTemporaryDir dir;
        ImageSpec spec;
        spec.size = 256 * 1024;
        spec.bytesPerRecord = 4;
        spec.seed = 7;
        TestImage image;
        QString error;
        QVERIFY2(MakeTestImage(dir.path(), QStringLiteral("large"), spec, image, error), qPrintable(error));
        QVERIFY(image.recordCount > 65535);

        sim::CSimDevice device;
        sim::CSimUdpServer server(device);
        std::string reason;
        QVERIFY2(server.Start("127.0.0.1", 0, reason), reason.c_str());
        CVexloDlg d;
        LaunchOptions options;
        options.udp = UdpTarget{kLoopback, server.Port()};
        d.ApplyLaunchOptions(options);
        platform::FixedFileChooser chooser(image.path.toStdString());
        d.m_engine.m_image.SetFileChooser(&chooser);
        d.show();

        d.m_connectButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(LogHas(d, "Device: Build number present: 0100"), kAnswerTimeoutMs);
        d.m_loadButton->click();
        QVERIFY(d.m_epvButton->isEnabled());
        d.m_epvButton->click();

        // The bar, refreshed every 300 ms, takes the whole record count as
        // its range and never shows past full.
        bool sawPartial = false;
        QStringList faults;
        QElapsedTimer clock;
        clock.start();
        while (!LogHas(d, "Verification successfull") && !LogHas(d, "Verification failed") &&
               !LogHas(d, "No Response from the device. Operation failed") && clock.elapsed() < kLongTimeoutMs) {
            QTest::qWait(20);
            const int value = d.m_progress->value();
            const int maximum = d.m_progress->maximum();
            if (value > maximum)
                faults << QStringLiteral("%1 of %2").arg(value).arg(maximum);
            if (maximum == image.recordCount && value > 0 && value < maximum)
                sawPartial = true;
            if (maximum > 100 && maximum != image.recordCount)  // only the record count is a large range
                faults << QStringLiteral("range %1").arg(maximum);
        }
        QVERIFY2(LogHas(d, "Verification successfull"), qPrintable(LogDump(d)));
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral(", "))));
        QVERIFY(sawPartial);
        QString why;
        QVERIFY2(FlashEqualsImage(device, image, why), qPrintable(why));
    }

    void serialOption()
    {
        sim::CSimDevice device;
        sim::CSimPtyServer pty(device);
        std::string reason;
        QVERIFY2(pty.Start(reason), reason.c_str());
        LaunchOptions options;
        std::string message;
        bool exitNow = false;
        QVERIFY(ParseLaunchOptions({QStringLiteral("vexlo"), QStringLiteral("--serial"),
                                    QString::fromStdString(pty.SlavePath())},
                                   options, message, exitNow));
        CVexloDlg d;
        d.ApplyLaunchOptions(options);
        QCOMPARE(d.m_linkKind, LINK_SERIAL);
        d.m_connectButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(LogLines(d) == kConnectedLog, kAnswerTimeoutMs);
        QCOMPARE(EnabledButtons(d), QStringLiteral("LCB"));
    }

private:
    RecordingSink m_sink;
    QTemporaryDir m_dir;
    TestImage m_image;
    sim::CSimDevice m_device;
    sim::CSimUdpServer m_server{m_device};
    platform::FixedFileChooser m_chooser;
    std::unique_ptr<CVexloDlg> m_dlg;
};

QTEST_MAIN(WindowSessionTest)
#include "window_session_test.moc"
