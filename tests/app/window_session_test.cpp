// The window against the simulated TQX-5 over UDP, as a technician uses it:
// Connect, Load Hex File, Erase-Program-Verify with the buttons after each
// step and the device's version checked, Verify, Verify against another
// build, Run Application, a device that stops answering, Bootloader Ver and
// Disconnect; then a 256 KiB image with more records than 16 bits count,
// watched on the progress bar and compared with the simulator's flash; the
// serial option against the simulator on a pseudo-terminal. Then, each on a
// device of its own: an answer of the last connection still queued at
// Disconnect and at Connect, Load Hex File while the application
// information after Connect runs, and an operation waiting behind a request
// that is given up.
#include "app/launch_options.h"
#include "app/vexlo_dlg.h"
#include "platform/file_chooser.h"
#include "sim/sim_servers.h"
#include "test_image.h"
#include "tests/core/frame_check.h"
#include "tests/core/udp_peer.h"
#include "window_test_support.h"

#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <memory>
#include <thread>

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

// A window of its own on a simulated device of its own, over UDP, that
// answers every request `answerDelayMs` late.
struct OwnSession {
    sim::CSimDevice device;
    sim::CSimUdpServer server{device};
    platform::FixedFileChooser chooser;
    CVexloDlg dlg;

    explicit OwnSession(std::uint32_t answerDelayMs) : device(Delayed(answerDelayMs)) {}
    static sim::SimOptions Delayed(std::uint32_t answerDelayMs)
    {
        sim::SimOptions options;
        options.answerDelayMs = answerDelayMs;
        return options;
    }
    // Starts the device and clicks Connect.
    bool StartAndConnect(std::string& why)
    {
        if (!server.Start("127.0.0.1", 0, why))
            return false;
        LaunchOptions launch;
        launch.udp = UdpTarget{kLoopback, server.Port()};
        dlg.ApplyLaunchOptions(launch);
        dlg.m_engine.m_image.SetFileChooser(&chooser);
        dlg.m_connectButton->click();
        return true;
    }
};

// Holds the window's thread, without handling events, until the engine has
// ended its request (its notification is then posted and waiting), as a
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
        const std::string named = "Hex file: small.hex (" + m_image.path.toStdString() + ")";
        QCOMPARE(LastLogLines(d, 5),
                 (std::vector<std::string>{"Hex file loaded successfully", "Firmware Version of hex file: 1.2",
                                           "Hardware Version of hex file: 3;4", "Build number of hex file: 1234",
                                           named}));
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
        // Escape while it runs names it and offers No first; No goes on.
        m_sink.AnswerYes(false);
        QTest::keyClick(&d, Qt::Key_Escape);
        QCOMPARE(m_sink.Asked().back().text,
                 std::string("Erase-Program-Verify is running: exiting now leaves the device unfinished.\nExit anyway?"));
        QVERIFY(!m_sink.Asked().back().defaultYes);
        QVERIFY(d.isVisible());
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
        // The CRC matched, and the device reports the image's version record.
        QCOMPARE(LastLogLines(d, 6), Joined(Joined({"Flash Erased", "Programming completed"}, kImageOnDevice),
                                            {"Verification successfull"}));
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
        QCOMPARE(LastLogLines(d, 4), Joined(kImageOnDevice, {"Verification successfull"}));
        QCOMPARE(EnabledButtons(d), QStringLiteral("LVRCXB"));
    }

    void verifyAnotherBuild()
    {
        // The same program bytes (so the same CRC) with another build number:
        // the device does not hold what this image writes.
        CVexloDlg& d = *m_dlg;
        ImageSpec spec;
        spec.size = 480;
        spec.build = 0x1235;
        TestImage other;
        QString error;
        QVERIFY2(MakeTestImage(m_dir.path(), QStringLiteral("other-build"), spec, other, error), qPrintable(error));
        QCOMPARE(other.crc, m_image.crc);
        m_chooser.SetPath(other.path.toStdString());
        d.m_loadButton->click();
        m_chooser.SetPath(m_image.path.toStdString());
        d.m_verifyButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(LogHas(d, "Verification failed"), kAnswerTimeoutMs);
        QCOMPARE(LastLogLines(d, 5),
                 Joined(kImageOnDevice, {"Version check: the device reports firmware 1.2, hardware 3;4, build 1234, "
                                         "the hex file has firmware 1.2, hardware 3;4, build 1235",
                                         "Verification failed"}));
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

        // A millisecond per answer keeps the run long enough for the bar's
        // 300 ms refresh to see it part way.
        sim::SimOptions paced;
        paced.answerDelayMs = 1;
        sim::CSimDevice device(paced);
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

    void answerOfTheLastConnection_data()
    {
        QTest::addColumn<bool>("connectAgain");
        QTest::newRow("handled after Disconnect") << false;
        QTest::newRow("still queued at the next Connect") << true;
    }
    void answerOfTheLastConnection()
    {
        // Erase-Program-Verify's erase is answered while the window is busy;
        // the technician disconnects before the answer is handled.
        QFETCH(bool, connectAgain);
        OwnSession s(200);
        std::string why;
        QVERIFY2(s.StartAndConnect(why), why.c_str());
        CVexloDlg& d = s.dlg;
        QTRY_VERIFY_WITH_TIMEOUT(LogHas(d, "Device: Build number present: 0100"), kAnswerTimeoutMs);
        s.chooser.SetPath(m_image.path.toStdString());
        d.m_loadButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(!d.m_engine.IsRequestPending(), kAnswerTimeoutMs);  // the identity request
        d.m_epvButton->click();
        QCOMPARE(int(d.m_engine.m_command), int(CMD_ERASE));
        QVERIFY(HoldUntilRequestEnds(d));
        QCOMPARE(s.device.EraseCount(), 1u);

        d.m_connectButton->click();  // Disconnect
        QVERIFY(!d.m_epvChain);
        if (!connectAgain) {
            // Its line is shown, but the chain ended with the connection:
            // nothing is programmed.
            QTRY_COMPARE(LogLines(d).back(), std::string("Flash Erased"));
            QCOMPARE(LastLogLines(d, 2), (std::vector<std::string>{"Device disconnected", "Flash Erased"}));
            QCOMPARE(int(d.m_engine.m_command), int(CMD_ERASE));
            QCOMPARE(EnabledButtons(d), QStringLiteral("C"));
            return;
        }
        // It belongs to a connection that is gone: the new one starts clean
        // and is not taken over by the chain, nor does the answer show.
        s.device.SetOptions(OwnSession::Delayed(2000));  // the new connection's log stays visible meanwhile
        d.m_connectButton->click();
        QCoreApplication::processEvents();
        QCOMPARE(LastLogLines(d, 2),
                 (std::vector<std::string>{"Device disconnected", "Please reset device and invoke bootloader"}));
        const std::vector<std::string> erasedDevice = {
            "Device connected",
            "Bootloader Firmware Version: 1.7",
            "Device: Firmware Version present: 255.255",
            "Device: Hardware Version present: 255;255",
            "Device: Build number present: FFFFFFFF",
        };
        QTRY_VERIFY2_WITH_TIMEOUT(LogLines(d) == erasedDevice, qPrintable(LogDump(d)), kAnswerTimeoutMs);
        QCOMPARE(s.device.RequestCount(CMD_PROGRAM), 0u);
        QCOMPARE(EnabledButtons(d), QStringLiteral("LCB"));
    }

    void loadWhileApplicationInfoRuns()
    {
        // Load Hex File right after the bootloader's answer, while the
        // application information the engine asked for is on its way: both
        // the answer and the image's identity reach their ends.
        OwnSession s(1000);
        std::string why;
        QVERIFY2(s.StartAndConnect(why), why.c_str());
        CVexloDlg& d = s.dlg;
        QTRY_VERIFY_WITH_TIMEOUT(LogHas(d, "Bootloader Firmware Version: 1.7"), kAnswerTimeoutMs);
        QCOMPARE(int(d.m_engine.m_command), int(CMD_APP_INFO));
        QVERIFY(d.m_engine.IsRequestPending());
        s.chooser.SetPath(m_image.path.toStdString());
        d.m_loadButton->click();
        QCOMPARE(int(d.m_engine.m_command), int(CMD_APP_INFO));  // still running, not replaced
        QTRY_COMPARE_WITH_TIMEOUT(s.device.RequestCount(CMD_IMAGE_INFO), 1u, kAnswerTimeoutMs);
        QCOMPARE(s.device.LastImageInfo(), 0x1234u + 1 + 2 + 3 + 4);
        const std::string named = "Hex file: small.hex (" + m_image.path.toStdString() + ")";
        QCOMPARE(LogLines(d), Joined({"Device connected", "Bootloader Firmware Version: 1.7",
                                      "Hex file loaded successfully", "Firmware Version of hex file: 1.2",
                                      "Hardware Version of hex file: 3;4", "Build number of hex file: 1234", named},
                                     {kConnectedLog.begin() + 2, kConnectedLog.end()}));
        QCOMPARE(EnabledButtons(d), QStringLiteral("LCXB"));
    }

    void waitingOperationDroppedWithTheGivenUpRequest()
    {
        // A device that answers the bootloader information and nothing
        // else: Bootloader Ver clicked while the application information
        // runs waits for it, and goes when that request is given up.
        vexlo_test::UdpPeer peer;
        peer.SetResponder([](const vexlo_test::UdpPeer::Datagram& datagram) -> std::vector<vexlo_test::Bytes> {
            if (datagram.body && datagram.body->at(0) == CMD_BOOT_INFO)
                return {vexlo_test::MakeFrame(CMD_BOOT_INFO, {1, 7})};
            return {};
        });
        CVexloDlg d;
        LaunchOptions options;
        options.udp = UdpTarget{kLoopback, peer.Port()};
        d.ApplyLaunchOptions(options);
        d.m_connectButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(LogHas(d, "Bootloader Firmware Version: 1.7"), kAnswerTimeoutMs);
        QCOMPARE(EnabledButtons(d), QStringLiteral("LCB"));
        d.m_bootVerButton->click();
        QCOMPARE(EnabledButtons(d), QStringLiteral("C"));
        QCOMPARE(int(d.m_engine.m_command), int(CMD_APP_INFO));
        // 30 tries of 500 ms, then the line and the buttons of the click.
        QTRY_VERIFY_WITH_TIMEOUT(LogHas(d, kNoResponse), kLongTimeoutMs);
        QCOMPARE(EnabledButtons(d), QStringLiteral("LCB"));
        QTest::qWait(500);
        int bootInfos = 0;
        for (const auto& datagram : peer.Received())
            bootInfos += datagram.body && datagram.body->at(0) == CMD_BOOT_INFO ? 1 : 0;
        QCOMPARE(bootInfos, 1);
        QCOMPARE(CountLines(d, "Bootloader Firmware Version: 1.7"), 1);
        QVERIFY(!d.m_engine.IsRequestPending());
        QCOMPARE(LogLines(d).back(), kNoResponse);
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
