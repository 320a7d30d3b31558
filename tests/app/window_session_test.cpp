// The Qt window against the simulated TQX-5 over UDP, end to end through
// the Qt host: clicks on the widgets, the engine's notifications through the
// event loop, the progress bar refreshed by the window's timer, the exit
// question on Escape while the device changes, and the simulator's flash
// compared with the image byte for byte. Every step's rules are the
// behaviour's and are tested there (tests/window).
#include "app/launch_options.h"
#include "app/qt/qt_vexlo_dlg.h"
#include "app/resource_ids.h"
#include "sim/sim_servers.h"
#include "tests/core/temp_dir.h"
#include "window_test_support.h"

#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

using namespace apptest;
using namespace res;

class WindowSessionTest : public QObject {
    Q_OBJECT

private slots:
    void eraseProgramVerify()
    {
        // 2000 records: long enough for the bar's 300 ms refresh to see
        // the run part way.
        vexlo_test::TempDir dir;
        ImageSpec spec;
        spec.size = 32 * 1024;
        TestImage image;
        std::string error;
        QVERIFY2(MakeTestImage(dir.Path(), "session", spec, image, error), error.c_str());
        sim::SimOptions paced;
        paced.answerDelayMs = 1;
        sim::CSimDevice device(paced);
        sim::CSimUdpServer server(device);
        QVERIFY2(server.Start("127.0.0.1", 0, error), error.c_str());

        RecordingSink sink;
        CQtVexloDlg window;
        CVexloDlg& d = window.Dlg();
        LaunchOptions options;
        options.udp = UdpTarget{0x7F000001, server.Port()};
        d.ApplyLaunchOptions(options);
        platform::FixedFileChooser chooser(image.path);
        d.m_engine.m_image.SetFileChooser(&chooser);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QTest::mouseClick(Button(window, IDC_CONNECT), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(LogHas(d, "Device: Build number present: 0100"), kAnswerTimeoutMs);
        QCOMPARE(Button(window, IDC_CONNECT)->text(), QStringLiteral("Disconnect"));
        QCOMPARE(EnabledButtons(window), QStringLiteral("LCB"));
        QTest::mouseClick(Button(window, IDC_LOAD_HEX), Qt::LeftButton);
        QCOMPARE(EnabledButtons(window), QStringLiteral("LCXB"));
        QTest::mouseClick(Button(window, IDC_EPV), Qt::LeftButton);
        QCOMPARE(EnabledButtons(window), QStringLiteral("C"));

        // Escape while it runs: the warning, No first; No goes on.
        sink.AnswerYes(false);
        QTest::keyClick(&window, Qt::Key_Escape);
        QCOMPARE(sink.Asked().back().text,
                 std::string("Erase-Program-Verify is running: exiting now leaves the device unfinished.\nExit anyway?"));
        QVERIFY(window.isVisible());

        auto* bar = qobject_cast<QProgressBar*>(window.GetDlgItem(IDC_PROGRESS));
        bool sawPartial = false;
        QElapsedTimer clock;
        clock.start();
        while (!LogHas(d, "Verification successfull") && !LogHas(d, "Verification failed") &&
               !LogHas(d, "No Response from the device. Operation failed") && clock.elapsed() < kLongTimeoutMs) {
            QTest::qWait(20);
            QVERIFY(bar->value() <= bar->maximum());
            if (bar->maximum() == image.recordCount && bar->value() > 0 && bar->value() < bar->maximum())
                sawPartial = true;
        }
        QVERIFY2(LogHas(d, "Verification successfull"), qPrintable(LogDump(d)));
        QVERIFY(sawPartial);
        QCOMPARE(EnabledButtons(window), QStringLiteral("LVRCXB"));
        const sim::CSimFlash flash = device.FlashCopy();
        for (std::size_t i = 0; i < image.data.size(); ++i)
            QCOMPARE(flash.Read(image.address + static_cast<std::uint32_t>(i)), image.data[i]);

        QTest::mouseClick(Button(window, IDC_CONNECT), Qt::LeftButton);
        QCOMPARE(LogLines(d).back(), std::string("Device disconnected"));
        QVERIFY(sink.Messages().empty());
    }
};

QTEST_MAIN(WindowSessionTest)
#include "window_session_test.moc"
