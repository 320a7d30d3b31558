// The window's operations driven through their handlers and the engine's
// notifications, without a worker (a request is only built, and what was
// built is looked at): the end of a verification with the device's version
// check, the operations that need a CRC record, the exit question while an
// operation changes the device, the default button of the Qt question box,
// a Bootloader Ver answer handled after Disconnect, and a Connect that
// starts clean and drops what the last worker left queued.
#include "app/qt_message_sink.h"
#include "app/vexlo_dlg.h"
#include "platform/file_chooser.h"
#include "platform/notify.h"
#include "protocol/log_lines.h"
#include "sim/sim_servers.h"
#include "test_image.h"
#include "window_test_support.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>
#include <utility>

using namespace apptest;

namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;
const std::string kNoResponse = "No Response from the device. Operation failed";
const std::string kRunningWarning = " is running: exiting now leaves the device unfinished.\nExit anyway?";

std::vector<std::uint8_t> Bytes(const QByteArray& bytes)
{
    return {bytes.begin(), bytes.end()};
}

std::vector<std::string> Strings(const QStringList& list)
{
    std::vector<std::string> out;
    for (const QString& s : list)
        out.push_back(s.toStdString());
    return out;
}

// The three lines of a CMD_APP_INFO answer, as the window logs them.
QStringList DeviceLines(const char* firmware, const char* hardware, const char* build)
{
    return {QStringLiteral("Device: Firmware Version present: ") + QLatin1String(firmware),
            QStringLiteral("Device: Hardware Version present: ") + QLatin1String(hardware),
            QStringLiteral("Device: Build number present: ") + QLatin1String(build)};
}

// The log lines added since `from` lines were there.
std::vector<std::string> LinesSince(const CVexloDlg& dlg, std::size_t from)
{
    const std::vector<std::string> lines = LogLines(dlg);
    return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())), lines.end()};
}

}  // namespace

class WindowOperationsTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_sink = std::make_unique<RecordingSink>();
        m_dlg = std::make_unique<CVexloDlg>();
        m_dlg->m_engine.m_image.SetFileChooser(&m_chooser);
    }
    void cleanup()
    {
        m_dlg.reset();
        m_sink.reset();
    }

    void verificationOutcome_data()
    {
        QTest::addColumn<bool>("epv");
        QTest::addColumn<bool>("versionRecord");
        QTest::addColumn<int>("crcFlip");           // XORed into the device's CRC
        QTest::addColumn<QByteArray>("appInfo");    // the check's answer; empty: none asked for
        QTest::addColumn<int>("regionFlip");        // XORed into the version record region's CRC; -1: not asked for
        QTest::addColumn<QStringList>("lines");     // after the CRC answer; <mismatch>, <region>: the checks' lines
        const QStringList same = DeviceLines("1.2", "3;4", "1234");
        const QStringList failed{"<mismatch>", "Verification failed"};
        const QByteArray sameInfo("\x01\x02\x03\x04\x34\x12\x00\x00", 8);
        QTest::newRow("Erase-Program-Verify, device holds the image")
            << true << true << 0 << sameInfo << 0 << same + QStringList{"Verification successfull"};
        QTest::newRow("Verify, device holds the image")
            << false << true << 0 << sameInfo << 0 << same + QStringList{"Verification successfull"};
        // The application information matches (a stale answer, say), but
        // the version record's bytes are not what the image writes.
        QTest::newRow("Erase-Program-Verify, version record region differs")
            << true << true << 0 << sameInfo << 0x0101 << same + QStringList{"<region>", "Verification failed"};
        QTest::newRow("Erase-Program-Verify, another build")
            << true << true << 0 << QByteArray("\x01\x02\x03\x04\x35\x12\x00\x00", 8) << -1
            << DeviceLines("1.2", "3;4", "1235") + failed;
        QTest::newRow("Verify, another hardware version")
            << false << true << 0 << QByteArray("\x01\x02\x03\x05\x34\x12\x00\x00", 8) << -1
            << DeviceLines("1.2", "3;5", "1234") + failed;
        QTest::newRow("Verify, another firmware version")
            << false << true << 0 << QByteArray("\x02\x02\x03\x04\x34\x12\x00\x00", 8) << -1
            << DeviceLines("2.2", "3;4", "1234") + failed;
        QTest::newRow("Verify, build differs above 16 bits")
            << false << true << 0 << QByteArray("\x01\x02\x03\x04\x34\x12\x01\x00", 8) << -1
            << DeviceLines("1.2", "3;4", "11234") + failed;
        QTest::newRow("Verify, answer too short to name the build")
            << false << true << 0 << QByteArray("\x01\x02\x03\x04", 4) << -1
            << DeviceLines("1.2", "3;4", "0000") + failed;
        QTest::newRow("Erase-Program-Verify, CRC differs")
            << true << true << 0x0001 << QByteArray() << -1 << QStringList{"Verification failed"};
        QTest::newRow("Verify, CRC differs in its high byte only")
            << false << true << 0x0100 << QByteArray() << -1 << QStringList{"Verification failed"};
        QTest::newRow("Erase-Program-Verify, image without a version record")
            << true << false << 0 << QByteArray() << -1 << QStringList{"Verification successfull"};
        QTest::newRow("Verify, image without a version record, CRC differs")
            << false << false << 0x8000 << QByteArray() << -1 << QStringList{"Verification failed"};
    }
    void verificationOutcome()
    {
        QFETCH(bool, epv);
        QFETCH(bool, versionRecord);
        QFETCH(int, crcFlip);
        QFETCH(QByteArray, appInfo);
        QFETCH(int, regionFlip);
        QFETCH(QStringList, lines);
        ImageSpec spec;
        spec.versionRecord = versionRecord;
        TestImage image;
        QVERIFY(LoadConnected(spec, image));
        CVexloDlg& d = *m_dlg;
        QCOMPARE(EnabledButtons(d), QStringLiteral("LCXB"));

        if (epv) {
            d.m_epvButton->click();
            QCOMPARE(int(d.m_engine.m_command), int(CMD_ERASE));
            d.OnBootResponse(CMD_ERASE, {});
            QCOMPARE(int(d.m_engine.m_command), int(CMD_PROGRAM));
            d.OnBootResponse(CMD_PROGRAM, {});
            ExpectBuilt(CMD_READ_CRC, 3, 30000);
        } else {
            d.m_verifyButton->setEnabled(true);
            d.m_verifyButton->click();
            ExpectBuilt(CMD_READ_CRC, 3, 5000);
        }
        QCOMPARE(EnabledButtons(d), QStringLiteral("C"));
        const std::size_t before = LogLines(d).size();
        d.OnBootResponse(CMD_READ_CRC, CrcAnswer(static_cast<std::uint16_t>(image.crc ^ crcFlip)));
        if (!appInfo.isEmpty()) {
            // A matching CRC is not the end: the device's application
            // information is asked for, everything still locked.
            ExpectBuilt(CMD_APP_INFO, 30, 500);
            QCOMPARE(EnabledButtons(d), QStringLiteral("C"));
            QCOMPARE(d.m_epvChain, epv);
            QCOMPARE(LogLines(d).size(), before);
            d.OnBootResponse(CMD_APP_INFO, Bytes(appInfo));
        } else {
            QCOMPARE(int(d.m_engine.m_command), int(CMD_READ_CRC));  // nothing more was asked
        }
        std::string regionLine;
        if (regionFlip >= 0) {
            // Then the CRC of the bytes the CRC range leaves out: the
            // version record's 16 bytes at 0x000AAFE0.
            QCOMPARE(d.m_engine.OutsideRegions().size(), std::size_t{1});
            const FlashRegion region = d.m_engine.OutsideRegions().front();
            QCOMPARE(region.start, std::uint32_t{0x000AAFE0});
            QCOMPARE(region.length, std::uint32_t{16});
            ExpectBuilt(CMD_READ_CRC, CFlashEngine::kRegionCrcTries, CFlashEngine::kRegionCrcTimeoutMs);
            QCOMPARE(EnabledButtons(d), QStringLiteral("C"));
            const auto deviceCrc = static_cast<std::uint16_t>(region.crc ^ regionFlip);
            regionLine = loglines::RegionMismatchLine(region.start, region.length, deviceCrc, region.crc);
            d.OnBootResponse(CMD_READ_CRC, CrcAnswer(deviceCrc));
        }
        for (QString& line : lines) {
            if (line == QStringLiteral("<mismatch>"))
                line = QString::fromStdString(loglines::VersionMismatchLine(Bytes(appInfo), d.m_engine.m_imageVersion,
                                                                            d.m_engine.m_imageBuild));
            if (line == QStringLiteral("<region>"))
                line = QString::fromStdString(regionLine);
        }
        QCOMPARE(LinesSince(d, before), Strings(lines));
        QVERIFY(!d.m_epvChain);
        QCOMPARE(EnabledButtons(d), QStringLiteral("LVRCXB"));
    }

    void mismatchLineNamesBoth()
    {
        const std::uint8_t image[4] = {1, 2, 3, 4};
        QCOMPARE(loglines::VersionMismatchLine({1, 2, 3, 4, 0x35, 0x12, 0, 0}, image, 0x1234),
                 std::string("Version check: the device reports firmware 1.2, hardware 3;4, build 1235, "
                             "the hex file has firmware 1.2, hardware 3;4, build 1234"));
    }

    void versionCheckNotAnswered()
    {
        // The check's request is given up like any other: the line, the
        // buttons of the click back, no verdict; a later application
        // information is only logged.
        TestImage image;
        QVERIFY(LoadConnected(ImageSpec{}, image));
        CVexloDlg& d = *m_dlg;
        EraseAndProgram();
        d.OnBootResponse(CMD_READ_CRC, CrcAnswer(image.crc));
        ExpectBuilt(CMD_APP_INFO, 30, 500);
        const std::size_t before = LogLines(d).size();
        d.OnBootNoResponse(CMD_APP_INFO);
        QCOMPARE(LinesSince(d, before), std::vector<std::string>{kNoResponse});
        QVERIFY(!d.m_epvChain);
        QCOMPARE(EnabledButtons(d), QStringLiteral("LCXB"));
        d.OnBootResponse(CMD_APP_INFO, {1, 2, 3, 4, 0x34, 0x12, 0, 0});
        QCOMPARE(LinesSince(d, before).size(), std::size_t{4});
        QVERIFY(!LogHas(d, "Verification successfull") && !LogHas(d, "Verification failed"));
    }

    void crcAnswerAfterDisconnectClaimsNothing()
    {
        // An answer posted while Disconnect stopped the worker: the version
        // check can no longer be made, so no verdict is logged.
        TestImage image;
        QVERIFY(LoadConnected(ImageSpec{}, image));
        CVexloDlg& d = *m_dlg;
        EraseAndProgram();
        d.m_connected = false;
        const std::size_t before = LogLines(d).size();
        d.OnBootResponse(CMD_READ_CRC, CrcAnswer(image.crc));
        QCOMPARE(LogLines(d).size(), before);
        QCOMPARE(int(d.m_engine.m_command), int(CMD_READ_CRC));
        QVERIFY(!d.m_epvChain);
        QCOMPARE(EnabledButtons(d), QStringLiteral("C"));
    }

    void operationsThatVerifyNeedACrcRecord_data()
    {
        QTest::addColumn<QString>("image");  // "none" or "no crc"
        QTest::addColumn<bool>("epv");
        QTest::addColumn<QString>("line");
        QTest::newRow("Erase-Program-Verify, no image")
            << "none" << true << "Erase-Program-Verify needs a hex file: No hex file is loaded";
        QTest::newRow("Verify, no image") << "none" << false << "Verify needs a hex file: No hex file is loaded";
        QTest::newRow("Erase-Program-Verify, no CRC record")
            << "no crc" << true << "Erase-Program-Verify needs a hex file with a CRC record: nothing was sent";
        QTest::newRow("Verify, no CRC record")
            << "no crc" << false << "Verify needs a hex file with a CRC record: nothing was sent";
    }
    void operationsThatVerifyNeedACrcRecord()
    {
        QFETCH(QString, image);
        QFETCH(bool, epv);
        QFETCH(QString, line);
        CVexloDlg& d = *m_dlg;
        if (image == QStringLiteral("no crc")) {
            ImageSpec spec;
            spec.crcRecord = false;
            TestImage loaded;
            QVERIFY(LoadConnected(spec, loaded));
        } else {
            d.m_connected = true;
        }
        for (QPushButton* b : {d.m_loadButton, d.m_verifyButton, d.m_runButton, d.m_epvButton, d.m_bootVerButton})
            b->setEnabled(true);
        const std::uint8_t saved = CVexloDlg::s_savedButtonStates = 0xA5;
        const std::uint8_t commandBefore = d.m_engine.m_command;
        (epv ? d.m_epvButton : d.m_verifyButton)->click();
        QCOMPARE(LogLines(d).back(), line.toStdString());
        // Nothing sent, nothing saved, nothing locked, no chain.
        QCOMPARE(int(d.m_engine.m_command), int(commandBefore));
        QCOMPARE(CVexloDlg::s_savedButtonStates, saved);
        QCOMPARE(EnabledButtons(d), QStringLiteral("LVRCXB"));
        QVERIFY(!d.m_epvChain);
        // Nor is anything running that the exit question would name.
        d.OnCancel();
        QCOMPARE(m_sink->Questions().back(), std::string("Exit: Confirm Exit?"));
    }

    void programWorksWithoutCrcRecord()
    {
        ImageSpec spec;
        spec.crcRecord = false;
        TestImage image;
        QVERIFY(LoadConnected(spec, image));
        CVexloDlg& d = *m_dlg;
        d.OnProgram();
        ExpectBuilt(CMD_PROGRAM, 3, 5000);
        QVERIFY(d.m_engine.IsRequestPending());  // a first batch was built
        QCOMPARE(EnabledButtons(d), QStringLiteral("C"));
    }

    void exitQuestionWhileTheDeviceChanges_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("steps");  // notifications until it ends: "answer N [bad]" or "none N"
        QTest::newRow("Erase-Program-Verify to its verdict")
            << "Erase-Program-Verify" << QStringList{"answer 2", "answer 3", "answer 4 bad"};
        QTest::newRow("Erase-Program-Verify given up while programming")
            << "Erase-Program-Verify" << QStringList{"answer 2", "none 3"};
        QTest::newRow("Erase") << "Erase" << QStringList{"answer 2"};
        QTest::newRow("Erase given up") << "Erase" << QStringList{"none 2"};
        QTest::newRow("Program") << "Program" << QStringList{"answer 3"};
    }
    void exitQuestionWhileTheDeviceChanges()
    {
        QFETCH(QString, operation);
        QFETCH(QStringList, steps);
        TestImage image;
        QVERIFY(LoadConnected(ImageSpec{}, image));
        CVexloDlg& d = *m_dlg;
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        m_sink->AnswerYes(false);
        if (operation == QStringLiteral("Erase-Program-Verify"))
            d.m_epvButton->click();
        else if (operation == QStringLiteral("Erase"))
            d.OnErase();
        else
            d.OnProgram();
        const std::string warning = operation.toStdString() + kRunningWarning;
        for (const QString& step : steps) {
            // Escape asks, names the operation, and offers No first; No keeps everything.
            QTest::keyClick(&d, Qt::Key_Escape);
            const AskedQuestion asked = m_sink->Asked().back();
            QCOMPARE(asked.text, warning);
            QCOMPARE(asked.caption, std::string("Exit"));
            QVERIFY(!asked.defaultYes);
            QVERIFY(d.isVisible());
            const QStringList parts = step.split(QLatin1Char(' '));
            const auto command = static_cast<std::uint8_t>(parts[1].toInt());
            if (parts[0] == QStringLiteral("none")) {
                d.OnBootNoResponse(command);
            } else if (command == CMD_READ_CRC) {
                d.OnBootResponse(command, CrcAnswer(static_cast<std::uint16_t>(~image.crc)));
            } else {
                d.OnBootResponse(command, {});
            }
        }
        // Once it has ended, the plain question again, Yes first.
        QTest::keyClick(&d, Qt::Key_Escape);
        const AskedQuestion asked = m_sink->Asked().back();
        QCOMPARE(asked.text, std::string("Confirm Exit?"));
        QVERIFY(asked.defaultYes);
        QCOMPARE(m_sink->Asked().size(), std::size_t(steps.size() + 1));
    }

    void exitQuestionAfterDisconnectIsPlain()
    {
        // Disconnect ends the operation: nothing runs any more.
        TestImage image;
        QVERIFY(LoadConnected(ImageSpec{}, image));
        CVexloDlg& d = *m_dlg;
        d.m_epvButton->click();
        d.m_connected = true;
        d.OnConnect();  // Disconnect
        QVERIFY(!d.m_epvChain);
        d.OnCancel();
        QCOMPARE(m_sink->Questions().back(), std::string("Exit: Confirm Exit?"));
    }

    void questionBoxDefault_data()
    {
        QTest::addColumn<bool>("defaultYes");
        QTest::newRow("Yes first") << true;
        QTest::newRow("No first") << false;
    }
    void questionBoxDefault()
    {
        // The desktop's box: question icon, Yes and No, owned by the window,
        // and Enter gives the default answer.
        QFETCH(bool, defaultYes);
        CVexloDlg& d = *m_dlg;
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        CQtMessageSink sink;
        sink.SetOwner(&d);
        QStringList seen;
        OnNextModal([&seen, &d](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box) {
                seen << QStringLiteral("not a message box");
                modal->close();
                return;
            }
            seen << box->windowTitle() << box->text();
            seen << (box->icon() == QMessageBox::Question ? QStringLiteral("question") : QStringLiteral("other icon"));
            seen << (box->standardButtons() == (QMessageBox::Yes | QMessageBox::No) ? QStringLiteral("yes/no")
                                                                                     : QStringLiteral("other buttons"));
            seen << (box->parentWidget() == &d ? QStringLiteral("owned") : QStringLiteral("not owned"));
            seen << (box->defaultButton() == box->button(QMessageBox::Yes) ? QStringLiteral("Yes") : QStringLiteral("No"));
            QTest::keyClick(box, Qt::Key_Return);
        });
        const bool answer = sink.AskYesNo("Confirm Exit?", "Exit", defaultYes);
        QCOMPARE(answer, defaultYes);
        QCOMPARE(seen, (QStringList{"Exit", "Confirm Exit?", "question", "yes/no", "owned",
                                    defaultYes ? QStringLiteral("Yes") : QStringLiteral("No")}));
    }

    void bootloaderAnswerAfterDisconnectDoesNotConnect()
    {
        // Bootloader Ver's answer, posted just before Disconnect stopped the
        // worker, is shown but connects nothing: the link is closed.
        CVexloDlg& d = *m_dlg;
        d.AppendLog("Device disconnected");
        d.OnBootResponse(CMD_BOOT_INFO, {1, 7});
        QCOMPARE(LogLines(d), (std::vector<std::string>{"Device disconnected", "Bootloader Firmware Version: 1.7"}));
        QVERIFY(!d.m_connected);
        QCOMPARE(d.m_connectButton->text(), QStringLiteral("Connect"));
        QCOMPARE(EnabledButtons(d), QStringLiteral("C"));
    }

    void connectDropsTheLastWorkersNotifications()
    {
        // What the last connection's worker posted and the window has not
        // handled yet when Connect runs belongs to a link that is gone.
        sim::SimOptions silent;
        silent.silent = true;  // the log shows only what the window does
        sim::CSimDevice device(silent);
        sim::CSimUdpServer server(device);
        QVERIFY(StartOnSimulator(server));
        const CVexloDlg& d = *m_dlg;
        m_dlg->Post(platform::WM_BOOT_NORESPONSE, CMD_READ_CRC, {});
        m_dlg->Post(platform::WM_BOOT_RESPONSE, CMD_BOOT_INFO, {1, 7});
        m_dlg->Post(platform::WM_BOOT_RESPONSE, CMD_ERASE, {});
        m_dlg->m_connectButton->click();
        QTest::qWait(100);
        QCOMPARE(LogLines(d), std::vector<std::string>{"Please reset device and invoke bootloader"});
        QCOMPARE(EnabledButtons(d), QStringLiteral("C"));
        QVERIFY(!d.m_connected);
        QCOMPARE(int(d.m_engine.m_command), int(CMD_BOOT_INFO));
        // This connection's notifications are acted on.
        m_dlg->Post(platform::WM_BOOT_NORESPONSE, CMD_BOOT_INFO, {});
        QTRY_COMPARE(LogLines(d).back(), kNoResponse);
    }

    void connectStartsFromACleanTransaction()
    {
        // A request the last connection left awaiting its answer, 30 s of
        // time-out ahead: the new connection's first request goes out at once.
        sim::CSimDevice device;
        sim::CSimUdpServer server(device);
        QVERIFY(StartOnSimulator(server));
        const CVexloDlg& d = *m_dlg;
        m_dlg->m_engine.BuildRequest(CMD_ERASE, 2, 30000);
        m_dlg->m_engine.TransmitStep();
        QCOMPARE(m_dlg->m_engine.m_txState, int(CFlashEngine::TX_AWAITING));
        m_dlg->m_connectButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(LogHas(d, "Device connected"), 10000);
    }

private:
    // Loads an image made to `spec` into a window that is connected as
    // after the bootloader's first answer. False when the image can't be
    // made. Images differ only in their special records here, and each kind
    // is made once.
    bool LoadConnected(const ImageSpec& spec, TestImage& image)
    {
        const auto kind = std::make_pair(spec.versionRecord, spec.crcRecord);
        if (!m_images.count(kind)) {
            QString error;
            const QString name = QStringLiteral("image-%1-%2").arg(int(spec.versionRecord)).arg(int(spec.crcRecord));
            if (!MakeTestImage(m_dir.path(), name, spec, m_images[kind], error)) {
                m_images.erase(kind);
                qWarning("%s", qPrintable(error));
                return false;
            }
        }
        image = m_images[kind];
        CVexloDlg& d = *m_dlg;
        d.m_connected = true;
        for (QPushButton* b : {d.m_loadButton, d.m_bootVerButton})
            b->setEnabled(true);
        m_chooser.SetPath(image.path.toStdString());
        d.OnLoadHex();
        return d.m_engine.m_image.IsOpen();
    }

    // Erase-Program-Verify clicked, its erase and its programming answered.
    void EraseAndProgram()
    {
        m_dlg->m_epvButton->click();
        m_dlg->OnBootResponse(CMD_ERASE, {});
        m_dlg->OnBootResponse(CMD_PROGRAM, {});
    }

    static std::vector<std::uint8_t> CrcAnswer(std::uint16_t crc)
    {
        return {static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8)};
    }

    void ExpectBuilt(std::uint8_t command, int tries, int timeoutMs)
    {
        const CFlashEngine& engine = m_dlg->m_engine;
        QCOMPARE(int(engine.m_command), int(command));
        QCOMPARE(int(engine.m_tries), tries);
        QCOMPARE(int(engine.m_timeoutMs), timeoutMs);
    }

    // Points the window's UDP link at a simulator. False when it can't start.
    bool StartOnSimulator(sim::CSimUdpServer& server)
    {
        std::string reason;
        if (!server.Start("127.0.0.1", 0, reason)) {
            qWarning("simulator: %s", reason.c_str());
            return false;
        }
        LaunchOptions options;
        options.udp = UdpTarget{kLoopback, server.Port()};
        m_dlg->ApplyLaunchOptions(options);
        return true;
    }

    QTemporaryDir m_dir;
    std::map<std::pair<bool, bool>, TestImage> m_images;
    platform::FixedFileChooser m_chooser;
    std::unique_ptr<RecordingSink> m_sink;
    std::unique_ptr<CVexloDlg> m_dlg;
};

QTEST_MAIN(WindowOperationsTest)
#include "window_operations_test.moc"
