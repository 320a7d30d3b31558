// The window without a device: its start-up state and layout, the data
// exchange, the log box, the link check boxes, the exit question, the About
// box, Load Hex File, Connect with no device present, device-change events
// that must be ignored, and the development options.
#include "app/about_dlg.h"
#include "app/dialog_template.h"
#include "app/ip_address_ctrl.h"
#include "app/launch_options.h"
#include "app/log_edit.h"
#include "app/resource_ids.h"
#include "app/vexlo_dlg.h"
#include "platform/file_chooser.h"
#include "test_image.h"
#include "window_test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

using namespace apptest;
using namespace res;

namespace {

// A HEX file whose second line has a wrong checksum (0x00; 0xF2 is right).
std::string WriteBadImage(const QTemporaryDir& dir)
{
    QFile file(dir.filePath(QStringLiteral("bad.hex")));
    if (file.open(QIODevice::WriteOnly))
        file.write(":02000004000AF0\r\n:040000000102030400\r\n:00000001FF\r\n");
    return file.fileName().toStdString();
}

QString TextOf(QWidget* w)
{
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* g = qobject_cast<QGroupBox*>(w))
        return g->title();
    return {};
}

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_sink = std::make_unique<RecordingSink>();
        m_dlg = std::make_unique<CVexloDlg>();
    }
    void cleanup()
    {
        m_dlg.reset();
        m_sink.reset();
    }

    void startupState()
    {
        CVexloDlg& d = *m_dlg;
        QCOMPARE(d.windowTitle(), QStringLiteral("Orvik TQX-5 Firmware Loader v1.2"));
        QCOMPARE(EnabledButtons(d), QStringLiteral("C"));
        QCOMPARE(d.m_connectButton->text(), QStringLiteral("Connect"));
        QVERIFY(d.m_usbEnableCheck->isChecked());
        QVERIFY(!d.m_serialEnableCheck->isChecked());
        QCOMPARE(d.m_vidEdit->text(), QStringLiteral("0x4D8"));
        QCOMPARE(d.m_pidEdit->text(), QStringLiteral("0x03C"));
        for (QLineEdit* id : {d.m_vidEdit, d.m_pidEdit}) {
            QVERIFY(!id->isEnabled());
            QVERIFY(id->isReadOnly());
        }
        for (QComboBox* combo : {d.m_comPortCombo, d.m_baudCombo}) {
            QCOMPARE(combo->count(), 0);
            QCOMPARE(combo->currentIndex(), -1);
            QVERIFY(!combo->isEnabled());
        }
        QVERIFY(d.m_logText.empty());
        QVERIFY(d.m_logEdit->toPlainText().isEmpty());
        QCOMPARE(d.m_linkKind, LINK_USB);
        QCOMPARE(d.m_ipAddress, 0xC0A8010Bu);
        QCOMPARE(d.m_udpPort, 6234u);
        QVERIFY(!d.m_connected);
        QVERIFY(!d.m_epvChain);
        QCOMPARE(d.m_progress->value(), 0);
        // The Ethernet group is laid out but hidden.
        for (QWidget* w : {static_cast<QWidget*>(d.m_ipAddressCtrl), static_cast<QWidget*>(d.m_udpPortEdit),
                           static_cast<QWidget*>(d.m_udpEnableCheck)})
            QVERIFY(w->isHidden());
        QVERIFY(!d.windowIcon().isNull());
        QVERIFY(m_sink->Messages().empty());
    }

    void layoutFollowsTemplate()
    {
        CVexloDlg& d = *m_dlg;
        const dlg::DialogTemplate& tpl = dlg::MainDialogTemplate();
        // A fixed dialog frame without minimise and maximise boxes.
        QCOMPARE(d.minimumSize(), d.maximumSize());
        QVERIFY(!(d.windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(d.windowFlags() & Qt::WindowMaximizeButtonHint));
        // Every control stands where the template puts it, scaled by the
        // window's own size (one pixel of rounding allowed).
        const double sx = d.width() / double(tpl.cx);
        const double sy = d.height() / double(tpl.cy);
        for (const dlg::DialogItem& item : tpl.items) {
            if (item.id == IDC_STATIC)
                continue;
            QWidget* w = d.GetDlgItem(item.id);
            QVERIFY2(w, qPrintable(QString::number(item.id)));
            const QRect g = w->geometry();
            const auto near = [](int px, double expected) { return std::abs(px - expected) <= 1.5; };
            QVERIFY2(near(g.x(), item.x * sx) && near(g.y(), item.y * sy) && near(g.width(), item.cx * sx),
                     qPrintable(QStringLiteral("control %1 at %2,%3").arg(item.id).arg(g.x()).arg(g.y())));
            if (item.kind != dlg::ItemKind::ComboBox)  // a closed combo box is as tall as its font
                QVERIFY2(near(g.height(), item.cy * sy), qPrintable(QString::number(item.id)));
            QCOMPARE(w->isHidden(), !item.visible);
            if (*item.caption)
                QCOMPARE(TextOf(w), QString::fromUtf8(item.caption));
        }
        // Tab order: creation order of the controls with a tab stop.
        std::vector<QWidget*> tabStops;
        for (const dlg::DialogItem& item : tpl.items)
            if ((item.style & dlg::kTabStop) && item.id != IDC_STATIC)
                tabStops.push_back(d.GetDlgItem(item.id));
        std::vector<QWidget*> chain;
        QWidget* w = tabStops.front();
        do {
            if (std::find(tabStops.begin(), tabStops.end(), w) != tabStops.end())
                chain.push_back(w);
            w = w->nextInFocusChain();
        } while (w != tabStops.front() && chain.size() < tabStops.size());
        QCOMPARE(chain.size(), tabStops.size());
        QVERIFY(chain == tabStops);
    }

    void portTextExchange_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<uint>("value");
        QTest::newRow("number") << "6235" << true << 6235u;
        QTest::newRow("blanks around") << " 17 " << true << 17u;
        QTest::newRow("largest") << "4294967295" << true << 4294967295u;
        QTest::newRow("too large") << "4294967296" << false << 6234u;
        QTest::newRow("negative") << "-1" << false << 6234u;
        QTest::newRow("empty") << "" << false << 6234u;
        QTest::newRow("hexadecimal") << "0x10" << false << 6234u;
        QTest::newRow("trailing letter") << "12a" << false << 6234u;
    }
    void portTextExchange()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(uint, value);
        CVexloDlg& d = *m_dlg;
        d.m_udpPortEdit->setText(text);
        QCOMPARE(d.UpdateData(true), accepted);
        QCOMPARE(d.m_udpPort, static_cast<std::uint32_t>(value));
        const auto messages = m_sink->Messages();
        if (accepted) {
            QVERIFY(messages.empty());
        } else {
            QCOMPARE(messages.size(), std::size_t{1});
            QCOMPARE(messages[0].text, std::string("Enter a positive integer."));
        }
    }

    void exchangeBothWays()
    {
        CVexloDlg& d = *m_dlg;
        d.m_vidText = "0x1234";
        d.m_ipAddress = 0x7F000001;
        d.m_udpPort = 40000;
        d.m_usbEnable = 7;  // out of range: shown and kept as unchecked
        d.m_udpEnable = 1;
        QVERIFY(d.UpdateData(false));
        QCOMPARE(d.m_vidEdit->text(), QStringLiteral("0x1234"));
        QCOMPARE(d.m_ipAddressCtrl->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(d.m_udpPortEdit->text(), QStringLiteral("40000"));
        QCOMPARE(d.m_usbEnable, 0);
        QVERIFY(!d.m_usbEnableCheck->isChecked());
        QVERIFY(d.m_udpEnableCheck->isChecked());

        d.AppendLog("first");  // an exchange towards the controls, as every log line makes
        d.m_ipAddressCtrl->setText(QStringLiteral("10.0.300"));  // a blank last field, one above 255
        d.m_logText = "changed behind the box's back";
        QVERIFY(d.UpdateData(true));
        QCOMPARE(d.m_ipAddress, 0x0A00FF00u);
        QCOMPARE(d.m_logText, std::string("first\r\n"));  // read back exactly, CR LF included
        QCOMPARE(d.m_udpEnable, 1);
        QCOMPARE(d.m_vidText, std::string("0x1234"));
    }

    void appendAndClearLog()
    {
        CVexloDlg& d = *m_dlg;
        d.AppendLog("Flash Erased");
        QCOMPARE(d.m_logText, std::string("Flash Erased\r\n"));
        d.AppendLog("\nCommand issued to run application");
        QCOMPARE(d.m_logText, std::string("Flash Erased\r\n\nCommand issued to run application\r\n"));
        // Every line end shows as a line break.
        QCOMPARE(d.m_logEdit->toPlainText(), QStringLiteral("Flash Erased\n\nCommand issued to run application\n"));
        QCOMPARE(d.m_logEdit->textCursor().position(), d.m_logEdit->toPlainText().size());
        d.ClearLog();
        QVERIFY(d.m_logText.empty());
        QVERIFY(d.m_logEdit->toPlainText().isEmpty());
        d.AppendLog("Device connected");
        QCOMPARE(d.m_logText, std::string("Device connected\r\n"));
    }

    void newestLineStaysInView()
    {
        CVexloDlg& d = *m_dlg;
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        for (int i = 0; i < 700; ++i)
            d.AppendLog("Line " + std::to_string(i) + " of a log that grows past 32767 characters");
        QVERIFY(d.m_logText.size() > 32767);
        QCoreApplication::processEvents();
        QCOMPARE(d.m_logEdit->textCursor().position(), d.m_logEdit->toPlainText().size());
        // The newest line is shown, the oldest scrolled away.
        QTextDocument* doc = d.m_logEdit->document();
        const QRect view = d.m_logEdit->viewport()->rect();
        const QTextBlock newest = doc->findBlockByNumber(doc->blockCount() - 2);
        QVERIFY(newest.text().startsWith(QStringLiteral("Line 699 ")));
        QVERIFY(view.contains(d.m_logEdit->cursorRect(QTextCursor(newest))));
        QVERIFY(!view.intersects(d.m_logEdit->cursorRect(QTextCursor(doc->firstBlock()))));
    }

    void serialCheckBoxKeepsTheLink()
    {
        CVexloDlg& d = *m_dlg;
        d.show();
        LaunchOptions udp;
        udp.udp = UdpTarget{0x7F000001, 6000};
        d.ApplyLaunchOptions(udp);
        QCOMPARE(d.m_linkKind, LINK_UDP);
        QTest::mouseClick(d.m_serialEnableCheck, Qt::LeftButton);
        QVERIFY(!d.m_serialEnableCheck->isChecked());
        QVERIFY(d.m_usbEnableCheck->isChecked());
        QVERIFY(!d.m_udpEnableCheck->isChecked());
        QCOMPARE(d.m_linkKind, LINK_UDP);  // unchanged
        for (QWidget* field : {static_cast<QWidget*>(d.m_baudCombo), static_cast<QWidget*>(d.m_comPortCombo),
                               static_cast<QWidget*>(d.m_vidEdit), static_cast<QWidget*>(d.m_pidEdit),
                               static_cast<QWidget*>(d.m_ipAddressCtrl), static_cast<QWidget*>(d.m_udpPortEdit)})
            QVERIFY(!field->isEnabled());
    }

    void usbCheckBoxStaysChecked()
    {
        CVexloDlg& d = *m_dlg;
        d.show();
        QTest::mouseClick(d.m_usbEnableCheck, Qt::LeftButton);
        QVERIFY(d.m_usbEnableCheck->isChecked());
        QCOMPARE(d.m_usbEnable, 1);
        QCOMPARE(d.m_linkKind, LINK_USB);
        QVERIFY(d.m_vidEdit->isEnabled() && d.m_pidEdit->isEnabled());
        QVERIFY(d.m_vidEdit->isReadOnly() && d.m_pidEdit->isReadOnly());
        QVERIFY(!d.m_comPortCombo->isEnabled());
    }

    void udpOptionShowsEthernetControls()
    {
        CVexloDlg& d = *m_dlg;
        d.show();
        LaunchOptions options;
        std::string message;
        bool exitNow = false;
        QVERIFY(ParseLaunchOptions({QStringLiteral("vexlo"), QStringLiteral("--udp"), QStringLiteral("127.0.0.1:5000")},
                                   options, message, exitNow));
        d.ApplyLaunchOptions(options);
        QCOMPARE(d.m_linkKind, LINK_UDP);
        QVERIFY(d.m_udpEnableCheck->isVisible() && d.m_udpEnableCheck->isChecked());
        QVERIFY(!d.m_usbEnableCheck->isChecked());
        QVERIFY(d.m_ipAddressCtrl->isVisible() && d.m_ipAddressCtrl->isEnabled());
        QCOMPARE(d.m_ipAddressCtrl->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(d.m_udpPortEdit->text(), QStringLiteral("5000"));
        QVERIFY(!d.m_vidEdit->isEnabled());
    }

    void serialOptionSelectsSerialLink()
    {
        CVexloDlg& d = *m_dlg;
        LaunchOptions options;
        options.serialDevice = "/dev/null-no-such-port";
        d.ApplyLaunchOptions(options);
        QCOMPARE(d.m_linkKind, LINK_SERIAL);
        QVERIFY(d.m_serialEnableCheck->isChecked());
        QVERIFY(!d.m_usbEnableCheck->isChecked());
        // Connect opens that device: here it fails, and the serial link says so.
        d.m_connectButton->click();
        QCOMPARE(m_sink->Messages().size(), std::size_t{1});
        QCOMPARE(m_sink->Messages()[0].text, std::string("Not able to open com port!"));
        QCOMPARE(EnabledButtons(d), QStringLiteral("C"));
    }

    void launchOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<uint>("address");
        QTest::addColumn<int>("port");
        QTest::newRow("none") << QStringList{} << true << 0u << 0;
        QTest::newRow("default port") << QStringList{"--udp", "192.168.1.20"} << true << 0xC0A80114u << 6234;
        QTest::newRow("port") << QStringList{"--udp", "127.0.0.1:7000"} << true << 0x7F000001u << 7000;
        QTest::newRow("localhost") << QStringList{"--udp=localhost:9"} << true << 0x7F000001u << 9;
        QTest::newRow("port 0") << QStringList{"--udp", "127.0.0.1:0"} << false << 0u << 0;
        QTest::newRow("port too large") << QStringList{"--udp", "127.0.0.1:65536"} << false << 0u << 0;
        QTest::newRow("port not a number") << QStringList{"--udp", "127.0.0.1:x"} << false << 0u << 0;
        QTest::newRow("short address") << QStringList{"--udp", "10.1.2"} << false << 0u << 0;
        QTest::newRow("two links") << QStringList{"--udp", "127.0.0.1", "--serial", "/dev/ttyUSB0"} << false << 0u << 0;
        QTest::newRow("stray argument") << QStringList{"file.hex"} << false << 0u << 0;
    }
    void launchOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, ok);
        QFETCH(uint, address);
        QFETCH(int, port);
        LaunchOptions options;
        std::string message;
        bool exitNow = false;
        QCOMPARE(ParseLaunchOptions(QStringList{QStringLiteral("vexlo")} + arguments, options, message, exitNow), ok);
        QVERIFY(!exitNow);
        if (!ok) {
            QVERIFY(!message.empty());
            return;
        }
        QCOMPARE(options.udp.has_value(), port != 0);
        if (options.udp) {
            QCOMPARE(options.udp->address, static_cast<std::uint32_t>(address));
            QCOMPARE(int(options.udp->port), port);
        }
    }

    void exitQuestion()
    {
        CVexloDlg& d = *m_dlg;
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        m_sink->AnswerYes(false);
        // Escape, the close box and Enter (here on a check box, where no push
        // button takes it) all ask; No leaves the window as it is.
        QTest::keyClick(&d, Qt::Key_Escape);
        d.close();
        d.m_usbEnableCheck->setFocus();
        QTest::keyClick(d.m_usbEnableCheck, Qt::Key_Return);
        QTest::keyClick(d.m_logEdit, Qt::Key_Enter, Qt::KeypadModifier);
        const std::vector<std::string> asked(4, "Exit: Confirm Exit?");
        QCOMPARE(m_sink->Questions(), asked);
        for (const AskedQuestion& question : m_sink->Asked())
            QVERIFY(question.defaultYes);  // idle: Yes is the default, as it always was
        QVERIFY(d.isVisible());
        QCOMPARE(d.result(), 0);

        m_sink->AnswerYes(true);
        QTest::keyClick(d.m_usbEnableCheck, Qt::Key_Return);
        QVERIFY(!d.isVisible());
        QCOMPARE(d.result(), int(QDialog::Accepted));

        d.show();
        QTest::keyClick(&d, Qt::Key_Escape);
        QVERIFY(!d.isVisible());
        QCOMPARE(d.result(), int(QDialog::Rejected));
    }

    void enterOnAFocusedButtonClicksIt()
    {
        CVexloDlg& d = *m_dlg;
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        d.m_usbEnableCheck->click();  // enables the VID field
        d.m_connectButton->setFocus();
        QSignalSpy clicked(d.m_connectButton, &QPushButton::clicked);
        // Enter on Connect clicks it (no device here: the link says so) and asks nothing.
        QTest::keyClick(d.m_connectButton, Qt::Key_Return);
        QCOMPARE(clicked.count(), 1);
        QVERIFY(m_sink->Questions().empty());
    }

    void aboutBox()
    {
        CVexloDlg& d = *m_dlg;
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QStringList seen;
        auto inspect = [&seen](QWidget* modal) {
            auto* about = qobject_cast<CAboutDlg*>(modal);
            if (!about) {
                seen << QStringLiteral("not the About box");
                modal->close();
                return;
            }
            seen << about->windowTitle();
            for (QLabel* label : about->findChildren<QLabel*>())
                seen << (label->pixmap().isNull() ? label->text() : QStringLiteral("<icon>"));
            QTest::keyClick(about, Qt::Key_Escape);
        };

        OnNextModal(inspect);
        d.OnSysCommand(0x0013);  // the About command with its low bits set
        const QStringList expected{QStringLiteral("About TQX-5 Firmware loader"), QStringLiteral("<icon>"),
                                   QStringLiteral("TQX-5 Firmware Loader Ver. 1.2"),
                                   QStringLiteral("Firmware loader for TQX-5")};
        QCOMPARE(seen, expected);

        // F1 opens it as well; OK closes it.
        seen.clear();
        OnNextModal([&seen](QWidget* modal) {
            seen << modal->windowTitle();
            auto* ok = qobject_cast<CAboutDlg*>(modal) ? static_cast<CAboutDlg*>(modal)->GetDlgItem(IDOK) : nullptr;
            if (auto* button = qobject_cast<QPushButton*>(ok)) {
                seen << button->text() << (button->isDefault() ? QStringLiteral("default") : QString());
                button->click();
            } else {
                modal->close();
            }
        });
        d.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&d));
        QTest::keyClick(&d, Qt::Key_F1);
        QCOMPARE(seen, (QStringList{QStringLiteral("About TQX-5 Firmware loader"), QStringLiteral("OK"),
                                    QStringLiteral("default")}));

        // Other window commands do not open it.
        seen.clear();
        d.OnSysCommand(0x0020);
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }

    void contextMenuHoldsAboutItem()
    {
        CVexloDlg& d = *m_dlg;
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QString item;
        QTimer::singleShot(50, [&item] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                if (!menu->actions().isEmpty())
                    item = menu->actions().first()->text();
                menu->close();
            }
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20), d.mapToGlobal(QPoint(20, 20)));
        QApplication::sendEvent(&d, &event);
        QCOMPARE(item, QStringLiteral("&About TQX-5 Firmware Loader"));
    }

    void connectWithoutDevice()
    {
        CVexloDlg& d = *m_dlg;
        d.m_connectButton->click();
        const auto messages = m_sink->Messages();
        QCOMPARE(messages.size(), std::size_t{1});
        QCOMPARE(messages[0].text, std::string("USB Device with VID= 0x4D8 and PID= 0x3C is not found"));
        QCOMPARE(d.m_connectButton->text(), QStringLiteral("Connect"));
        QCOMPARE(EnabledButtons(d), QStringLiteral("C"));
        QVERIFY(d.m_logText.empty());
        QVERIFY(!d.m_connected);
        QVERIFY(!d.m_engine.IsWorkerRunning());
        // The ids are shown as read, without leading zeros.
        QCOMPARE(d.m_vidEdit->text(), QStringLiteral("0x4D8"));
        QCOMPARE(d.m_pidEdit->text(), QStringLiteral("0x3C"));
    }

    void loadHexFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("epvEnabled");
        const QString loaded = QStringLiteral("Hex file loaded successfully");
        const QString named = QStringLiteral("Hex file: image.hex (<path>)");
        QTest::newRow("chosen") << "good"
                                << QStringList{loaded, "Firmware Version of hex file: 1.2",
                                               "Hardware Version of hex file: 3;4", "Build number of hex file: 1234",
                                               named}
                                << true;
        QTest::newRow("large values") << "large"
                                      << QStringList{loaded, "Firmware Version of hex file: 255.0",
                                                     "Hardware Version of hex file: 200;7",
                                                     "Build number of hex file: 12345", named}
                                      << true;
        QTest::newRow("small build number") << "small"
                                            << QStringList{loaded, "Firmware Version of hex file: 1.2",
                                                           "Hardware Version of hex file: 3;4",
                                                           "Build number of hex file: 001A", named}
                                            << true;
        // Loaded, and offered for Erase-Program-Verify, which then says why
        // it cannot run (the operations' own tests).
        QTest::newRow("no CRC record")
            << "no crc"
            << QStringList{loaded, "Firmware Version of hex file: 1.2", "Hardware Version of hex file: 3;4",
                           "Build number of hex file: 1234", named,
                           "The hex file has no CRC record: the device cannot verify it"}
            << true;
        QTest::newRow("cancelled") << "cancel" << QStringList{"Hex file loading failed"} << false;
        QTest::newRow("bad checksum")
            << "bad"
            << QStringList{"Hex file loading failed", "Line 2: checksum 0x00 is wrong (0xF2 expected)"} << false;
        QTest::newRow("missing file")
            << "missing"
            << QStringList{"Hex file loading failed", "Cannot open <dir>/none.hex: No such file or directory"}
            << false;
    }
    void loadHexFile()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, lines);
        QFETCH(bool, epvEnabled);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        ImageSpec spec;
        spec.size = 64;
        if (kind == QStringLiteral("large")) {
            spec.fwMajor = 255;
            spec.fwMinor = 0;
            spec.hwMajor = 200;
            spec.hwMinor = 7;
            spec.build = 0x12345;
        } else if (kind == QStringLiteral("small")) {
            spec.build = 0x1A;
        } else if (kind == QStringLiteral("no crc")) {
            spec.crcRecord = false;
        }
        TestImage image;
        QString error;
        QVERIFY2(MakeTestImage(dir.path(), QStringLiteral("image"), spec, image, error), qPrintable(error));
        std::optional<std::string> chosen = image.path.toStdString();
        if (kind == QStringLiteral("cancel")) {
            chosen.reset();
        } else if (kind == QStringLiteral("bad")) {
            chosen = WriteBadImage(dir);
        } else if (kind == QStringLiteral("missing")) {
            chosen = dir.filePath(QStringLiteral("none.hex")).toStdString();
        }
        for (QString& line : lines)
            line.replace(QStringLiteral("<dir>"), dir.path()).replace(QStringLiteral("<path>"), image.path);

        // As after the bootloader's first answer (no worker: a request is
        // only built, never sent).
        CVexloDlg& d = *m_dlg;
        d.m_connected = true;
        platform::FixedFileChooser chooser(chosen);
        d.m_engine.m_image.SetFileChooser(&chooser);
        d.m_loadButton->setEnabled(true);
        d.m_loadButton->click();
        QStringList logged;
        for (const std::string& l : LogLines(d))
            logged << QString::fromStdString(l);
        QCOMPARE(logged, lines);
        QCOMPARE(d.m_epvButton->isEnabled(), epvEnabled);
        // The save of Load Hex File holds the state found at the click.
        QCOMPARE(CVexloDlg::s_savedButtonStates, std::uint8_t((1u << 1) | (1u << 5)));
        // A loaded image's identity goes to the device, with its tries and time-out.
        if (epvEnabled) {
            QCOMPARE(int(d.m_engine.m_command), int(CMD_IMAGE_INFO));
            QCOMPARE(int(d.m_engine.m_tries), 50);
            QCOMPARE(int(d.m_engine.m_timeoutMs), 200);
        } else {
            QCOMPARE(int(d.m_engine.m_command), 0);
        }
    }

    void loadWhileNotConnected()
    {
        // The device went while the file dialog was open (the window's USB
        // test shows it): the image loads, but nothing is offered or sent.
        QTemporaryDir dir;
        TestImage image;
        QString error;
        QVERIFY2(MakeTestImage(dir.path(), QStringLiteral("image"), ImageSpec{}, image, error), qPrintable(error));
        CVexloDlg& d = *m_dlg;
        platform::FixedFileChooser chooser(image.path.toStdString());
        d.m_engine.m_image.SetFileChooser(&chooser);
        d.OnLoadHex();
        QCOMPARE(LogLines(d).front(), std::string("Hex file loaded successfully"));
        QCOMPARE(LogLines(d).size(), std::size_t{5});
        QCOMPARE(EnabledButtons(d), QStringLiteral("C"));
        QCOMPARE(int(d.m_engine.m_command), 0);
        QVERIFY(d.m_engine.m_image.IsOpen());
    }

    void failedLoadAfterAGoodOne_data()
    {
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("imageKept");
        QTest::newRow("cancelled") << "cancel" << true;
        QTest::newRow("refused") << "bad" << false;
        QTest::newRow("missing") << "missing" << false;
    }
    void failedLoadAfterAGoodOne()
    {
        // A cancelled choice keeps the earlier image and Erase-Program-Verify;
        // a refused or unreadable file unloads it, and with it the button,
        // until a file loads again.
        QFETCH(QString, second);
        QFETCH(bool, imageKept);
        QTemporaryDir dir;
        TestImage image;
        QString error;
        QVERIFY2(MakeTestImage(dir.path(), QStringLiteral("image"), ImageSpec{}, image, error), qPrintable(error));
        CVexloDlg& d = *m_dlg;
        d.m_connected = true;
        for (QPushButton* b : {d.m_loadButton, d.m_bootVerButton})
            b->setEnabled(true);
        platform::FixedFileChooser chooser(image.path.toStdString());
        d.m_engine.m_image.SetFileChooser(&chooser);
        d.OnLoadHex();
        QCOMPARE(EnabledButtons(d), QStringLiteral("LCXB"));

        if (second == QStringLiteral("cancel"))
            chooser.SetPath(std::nullopt);
        else if (second == QStringLiteral("bad"))
            chooser.SetPath(WriteBadImage(dir));
        else
            chooser.SetPath(dir.filePath(QStringLiteral("none.hex")).toStdString());
        d.OnLoadHex();
        QCOMPARE(LogLines(d).at(5), std::string("Hex file loading failed"));
        QCOMPARE(d.m_engine.m_image.IsOpen(), imageKept);
        QCOMPARE(EnabledButtons(d), imageKept ? QStringLiteral("LCXB") : QStringLiteral("LCB"));
        // The state Load Hex File saved had the button; giving it back
        // (a give-up does) must not offer it without an image.
        d.SaveRestoreButtons(CVexloDlg::kRestoreButtons);
        QCOMPARE(EnabledButtons(d), imageKept ? QStringLiteral("LCXB") : QStringLiteral("LCB"));
        // A good file makes it usable again.
        chooser.SetPath(image.path.toStdString());
        d.OnLoadHex();
        QCOMPARE(EnabledButtons(d), QStringLiteral("LCXB"));
    }

    void deviceChangesWithoutOpenDevice_data()
    {
        QTest::addColumn<uint>("event");
        QTest::addColumn<QString>("path");
        QTest::newRow("arrival") << 0x8000u << "/dev/hidraw0";
        QTest::newRow("removal, no path") << 0x8004u << "";
        QTest::newRow("removal of a device never opened") << 0x8004u << "/dev/hidraw3";
        QTest::newRow("query removal") << 0x8001u << "/dev/hidraw3";
        QTest::newRow("other event") << 0x0007u << "/dev/hidraw3";
    }
    void deviceChangesWithoutOpenDevice()
    {
        QFETCH(uint, event);
        QFETCH(QString, path);
        CVexloDlg& d = *m_dlg;
        QVERIFY(d.OnDeviceChange(event, path.toStdString()));
        QVERIFY(m_sink->Messages().empty());
        QVERIFY(d.m_logText.empty());
        QCOMPARE(EnabledButtons(d), QStringLiteral("C"));
    }

private:
    std::unique_ptr<RecordingSink> m_sink;
    std::unique_ptr<CVexloDlg> m_dlg;
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
