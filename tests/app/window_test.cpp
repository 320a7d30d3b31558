// The Qt window itself, around the behaviour that tests/window tests on its
// own: the window as template 102 lays it out, the widgets that show the
// behaviour's state and feed its exchange, the log box's display, clicks,
// Enter, Escape and the close box reaching the handlers, the About box, the
// window's context menu, the desktop's question box, and the engine's
// notifications delivered on the window's thread in their order.
#include "app/dialog_template.h"
#include "app/launch_options.h"
#include "app/qt/about_dlg.h"
#include "app/qt/ip_address_edit.h"
#include "app/qt/log_edit.h"
#include "app/qt/qt_message_sink.h"
#include "app/qt/qt_vexlo_dlg.h"
#include "app/resource_ids.h"
#include "platform/notify.h"
#include "window_test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <thread>

using namespace apptest;
using namespace res;

namespace {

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

template <typename T>
T* Item(const CQtVexloDlg& window, int id)
{
    return qobject_cast<T*>(window.GetDlgItem(id));
}

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_sink = std::make_unique<RecordingSink>();
        m_window = std::make_unique<CQtVexloDlg>();
    }
    void cleanup()
    {
        m_window.reset();
        m_sink.reset();
    }

    void startupState()
    {
        CQtVexloDlg& w = *m_window;
        QCOMPARE(w.windowTitle(), QStringLiteral("Orvik TQX-5 Firmware Loader v1.2"));
        QVERIFY(!w.windowIcon().isNull());
        QCOMPARE(EnabledButtons(w), QStringLiteral("C"));
        QCOMPARE(Button(w, IDC_CONNECT)->text(), QStringLiteral("Connect"));
        QVERIFY(Item<QCheckBox>(w, IDC_USB_ENABLE)->isChecked());
        QVERIFY(!Item<QCheckBox>(w, IDC_SERIAL_ENABLE)->isChecked());
        QCOMPARE(Item<QLineEdit>(w, IDC_VID)->text(), QStringLiteral("0x4D8"));
        QCOMPARE(Item<QLineEdit>(w, IDC_PID)->text(), QStringLiteral("0x03C"));
        for (int id : {IDC_VID, IDC_PID}) {
            QVERIFY(!Item<QLineEdit>(w, id)->isEnabled());
            QVERIFY(Item<QLineEdit>(w, id)->isReadOnly());
        }
        for (int id : {IDC_COM_PORT, IDC_BAUD}) {
            auto* combo = Item<QComboBox>(w, id);
            QCOMPARE(combo->count(), 0);
            QCOMPARE(combo->currentIndex(), -1);
            QVERIFY(!combo->isEnabled());
        }
        QVERIFY(w.LogEdit()->toPlainText().isEmpty());
        QCOMPARE(Item<QProgressBar>(w, IDC_PROGRESS)->value(), 0);
        QCOMPARE(Item<QLineEdit>(w, IDC_IP_ADDRESS)->text(), QStringLiteral("192.168.1.11"));
        QCOMPARE(Item<QLineEdit>(w, IDC_UDP_PORT)->text(), QStringLiteral("6234"));
        // The Ethernet group is laid out but hidden.
        for (int id : {IDC_IP_ADDRESS, IDC_UDP_PORT, IDC_UDP_ENABLE})
            QVERIFY(w.GetDlgItem(id)->isHidden());
        QVERIFY(m_sink->Messages().empty());
    }

    void layoutFollowsTemplate()
    {
        CQtVexloDlg& d = *m_window;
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

    // The widgets are the controls of the exchange: what the members hold
    // shows in them, and what is typed into them comes back.
    void exchangeThroughTheWidgets()
    {
        CQtVexloDlg& w = *m_window;
        CVexloDlg& d = w.Dlg();
        d.m_vidText = "0x1234";
        d.m_ipAddress = 0x7F000001;
        d.m_udpPort = 40000;
        d.m_usbEnable = 0;
        d.m_udpEnable = 1;
        d.m_serialEnable = 2;
        QVERIFY(d.UpdateData(false));
        QCOMPARE(Item<QLineEdit>(w, IDC_VID)->text(), QStringLiteral("0x1234"));
        QCOMPARE(Item<QLineEdit>(w, IDC_IP_ADDRESS)->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(Item<QLineEdit>(w, IDC_UDP_PORT)->text(), QStringLiteral("40000"));
        QCOMPARE(Item<QCheckBox>(w, IDC_USB_ENABLE)->checkState(), Qt::Unchecked);
        QCOMPARE(Item<QCheckBox>(w, IDC_UDP_ENABLE)->checkState(), Qt::Checked);
        QCOMPARE(Item<QCheckBox>(w, IDC_SERIAL_ENABLE)->checkState(), Qt::PartiallyChecked);

        d.AppendLog("first");
        Item<QLineEdit>(w, IDC_IP_ADDRESS)->setText(QStringLiteral("10.0.300"));  // a blank last field, one above 255
        Item<QCheckBox>(w, IDC_SERIAL_ENABLE)->setCheckState(Qt::Checked);
        Item<QLineEdit>(w, IDC_UDP_PORT)->setText(QStringLiteral(" 17 "));
        d.m_logText = "changed behind the box's back";
        QVERIFY(d.UpdateData(true));
        QCOMPARE(d.m_ipAddress, 0x0A00FF00u);
        QCOMPARE(d.m_logText, std::string("first\r\n"));  // read back exactly, CR LF included
        QCOMPARE(d.m_serialEnable, 1);
        QCOMPARE(d.m_udpPort, 17u);

        // A number field that holds none: the message, and the field to
        // correct focused with its text selected.
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto* port = Item<QLineEdit>(w, IDC_UDP_PORT);
        port->setVisible(true);  // as --udp shows and enables it
        port->setEnabled(true);
        port->setText(QStringLiteral("12a"));
        QVERIFY(!d.UpdateData(true));
        QCOMPARE(m_sink->Messages().size(), std::size_t{1});
        QCOMPARE(m_sink->Messages()[0].text, std::string("Enter a positive integer."));
        QCOMPARE(m_sink->Messages()[0].caption, std::string("vexlo"));
        QCOMPARE(w.focusWidget(), static_cast<QWidget*>(port));
        QCOMPARE(port->selectedText(), QStringLiteral("12a"));
    }

    void logBoxShowsEveryLineEnd()
    {
        CQtVexloDlg& w = *m_window;
        CVexloDlg& d = w.Dlg();
        d.AppendLog("Flash Erased");
        d.AppendLog("\nCommand issued to run application");
        // Every line end shows as a line break.
        QCOMPARE(w.LogEdit()->toPlainText(), QStringLiteral("Flash Erased\n\nCommand issued to run application\n"));
        QCOMPARE(w.LogEdit()->GetWindowText(), d.m_logText);
        QCOMPARE(w.LogEdit()->textCursor().position(), w.LogEdit()->toPlainText().size());
        d.ClearLog();
        QVERIFY(w.LogEdit()->toPlainText().isEmpty());
    }

    void newestLineStaysInView()
    {
        CQtVexloDlg& w = *m_window;
        CVexloDlg& d = w.Dlg();
        CLogEdit* log = w.LogEdit();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        for (int i = 0; i < 700; ++i)
            d.AppendLog("Line " + std::to_string(i) + " of a log that grows past 32767 characters");
        QVERIFY(d.m_logText.size() > 32767);
        QCoreApplication::processEvents();
        QCOMPARE(log->textCursor().position(), log->toPlainText().size());
        // The newest line is shown, the oldest scrolled away.
        QTextDocument* doc = log->document();
        const QRect view = log->viewport()->rect();
        const QTextBlock newest = doc->findBlockByNumber(doc->blockCount() - 2);
        QVERIFY(newest.text().startsWith(QStringLiteral("Line 699 ")));
        QVERIFY(view.contains(log->cursorRect(QTextCursor(newest))));
        QVERIFY(!view.intersects(log->cursorRect(QTextCursor(doc->firstBlock()))));
    }

    // A mouse click on a check box toggles it and runs its handler, which
    // sets the link choice as the behaviour decides.
    void clicksReachTheHandlers()
    {
        CQtVexloDlg& w = *m_window;
        CVexloDlg& d = w.Dlg();
        w.show();
        LaunchOptions udp;
        udp.udp = UdpTarget{0x7F000001, 6000};
        d.ApplyLaunchOptions(udp);
        QCOMPARE(d.m_linkKind, LINK_UDP);
        QTest::mouseClick(Item<QCheckBox>(w, IDC_SERIAL_ENABLE), Qt::LeftButton);
        QVERIFY(!Item<QCheckBox>(w, IDC_SERIAL_ENABLE)->isChecked());
        QVERIFY(Item<QCheckBox>(w, IDC_USB_ENABLE)->isChecked());
        QVERIFY(!Item<QCheckBox>(w, IDC_UDP_ENABLE)->isChecked());
        QCOMPARE(d.m_linkKind, LINK_UDP);  // unchanged
        for (int id : {IDC_BAUD, IDC_COM_PORT, IDC_VID, IDC_PID, IDC_IP_ADDRESS, IDC_UDP_PORT})
            QVERIFY(!w.GetDlgItem(id)->isEnabled());

        QTest::mouseClick(Item<QCheckBox>(w, IDC_USB_ENABLE), Qt::LeftButton);
        QVERIFY(Item<QCheckBox>(w, IDC_USB_ENABLE)->isChecked());
        QCOMPARE(d.m_linkKind, LINK_USB);
        QVERIFY(w.GetDlgItem(IDC_VID)->isEnabled() && w.GetDlgItem(IDC_PID)->isEnabled());

        // Without a device, Connect's click says so and leaves the window as it was.
        QTest::mouseClick(Button(w, IDC_CONNECT), Qt::LeftButton);
        QCOMPARE(m_sink->Messages().size(), std::size_t{1});
        QCOMPARE(m_sink->Messages()[0].text, std::string("USB Device with VID= 0x4D8 and PID= 0x3C is not found"));
        QCOMPARE(EnabledButtons(w), QStringLiteral("C"));
        // A disabled button takes no click.
        QTest::mouseClick(Button(w, IDC_RUN_APP), Qt::LeftButton);
        QVERIFY(d.m_logText.empty());
    }

    void udpOptionShowsEthernetControls()
    {
        CQtVexloDlg& w = *m_window;
        w.show();
        LaunchOptions options;
        std::string message;
        bool exitNow = false;
        QVERIFY(ParseLaunchOptions({"vexlo", "--udp", "127.0.0.1:5000"}, options, message, exitNow));
        w.Dlg().ApplyLaunchOptions(options);
        QVERIFY(w.GetDlgItem(IDC_UDP_ENABLE)->isVisible() && Item<QCheckBox>(w, IDC_UDP_ENABLE)->isChecked());
        QVERIFY(!Item<QCheckBox>(w, IDC_USB_ENABLE)->isChecked());
        QVERIFY(w.GetDlgItem(IDC_IP_ADDRESS)->isVisible() && w.GetDlgItem(IDC_IP_ADDRESS)->isEnabled());
        QCOMPARE(Item<QLineEdit>(w, IDC_IP_ADDRESS)->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(Item<QLineEdit>(w, IDC_UDP_PORT)->text(), QStringLiteral("5000"));
        QVERIFY(!w.GetDlgItem(IDC_VID)->isEnabled());
        // The frame and its labels show with them.
        QStringList shownLabels;
        for (QWidget* child : w.findChildren<QWidget*>())
            if (child->isVisible() && (TextOf(child) == "Ethernet" || TextOf(child) == "IP Address" ||
                                       TextOf(child) == "UDP Port" || TextOf(child) == "Serial Port"))
                shownLabels << TextOf(child);
        shownLabels.sort();
        QCOMPARE(shownLabels, (QStringList{"Ethernet", "IP Address", "UDP Port"}));
    }

    void exitQuestion()
    {
        CQtVexloDlg& d = *m_window;
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        m_sink->AnswerYes(false);
        // Escape, the close box and Enter (here on a check box, where no push
        // button takes it) all ask; No leaves the window as it is.
        QTest::keyClick(&d, Qt::Key_Escape);
        d.close();
        auto* usb = Item<QCheckBox>(d, IDC_USB_ENABLE);
        usb->setFocus();
        QTest::keyClick(usb, Qt::Key_Return);
        QTest::keyClick(d.LogEdit(), Qt::Key_Enter, Qt::KeypadModifier);
        const std::vector<std::string> asked(4, "Exit: Confirm Exit?");
        QCOMPARE(m_sink->Questions(), asked);
        for (const AskedQuestion& question : m_sink->Asked())
            QVERIFY(question.defaultYes);  // idle: Yes is the default, as it always was
        QVERIFY(d.isVisible());
        QCOMPARE(d.result(), 0);

        m_sink->AnswerYes(true);
        QTest::keyClick(usb, Qt::Key_Return);
        QVERIFY(!d.isVisible());
        QCOMPARE(d.result(), int(QDialog::Accepted));

        d.show();
        QTest::keyClick(&d, Qt::Key_Escape);
        QVERIFY(!d.isVisible());
        QCOMPARE(d.result(), int(QDialog::Rejected));
    }

    void enterOnAFocusedButtonClicksIt()
    {
        CQtVexloDlg& d = *m_window;
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        Item<QCheckBox>(d, IDC_USB_ENABLE)->click();  // enables the VID field
        QPushButton* connect = Button(d, IDC_CONNECT);
        connect->setFocus();
        QSignalSpy clicked(connect, &QPushButton::clicked);
        // Enter on Connect clicks it (no device here: the link says so) and asks nothing.
        QTest::keyClick(connect, Qt::Key_Return);
        QCOMPARE(clicked.count(), 1);
        QVERIFY(m_sink->Questions().empty());
        QCOMPARE(m_sink->Messages().size(), std::size_t{1});
    }

    // The template has no default push button, and a focused button does
    // not become one: no button shows the default frame, wherever the
    // focus is.
    void noPushButtonIsTheDefault()
    {
        CQtVexloDlg& d = *m_window;
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        Item<QCheckBox>(d, IDC_USB_ENABLE)->click();
        Button(d, IDC_CONNECT)->setFocus();
        const auto defaults = [&d] {
            QStringList found;
            for (QPushButton* button : d.findChildren<QPushButton*>())
                if (button->isDefault() || button->autoDefault())
                    found << button->text();
            return found;
        };
        QCOMPARE(defaults(), QStringList());
        d.LogEdit()->setFocus();
        QCOMPARE(defaults(), QStringList());
    }

    // The log box shows its vertical scroll bar also while it is empty, as
    // the template's box does.
    void logBoxScrollBarIsAlwaysShown()
    {
        CQtVexloDlg& d = *m_window;
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QVERIFY(d.LogEdit()->verticalScrollBar()->isVisible());
        d.Dlg().AppendLog("Device connected");
        QVERIFY(d.LogEdit()->verticalScrollBar()->isVisible());
    }

    // The About box has the template's sunken client edge around its
    // controls.
    void aboutBoxHasASunkenClientEdge()
    {
        CAboutDlg about;
        const QFrame* edge = about.ClientEdge();
        QVERIFY(edge);
        QCOMPARE(edge->frameShadow(), QFrame::Sunken);
        QCOMPARE(edge->frameShape(), QFrame::WinPanel);
        QCOMPARE(edge->geometry(), about.rect());
        QVERIFY(edge->frameWidth() > 0);
        QWidget* ok = about.GetDlgItem(IDOK);
        QVERIFY(ok);
        QVERIFY(edge->contentsRect().contains(ok->geometry()));
        for (QLabel* label : about.findChildren<QLabel*>())
            QVERIFY2(edge->contentsRect().contains(label->geometry()), qPrintable(label->text()));
    }

    void aboutBox()
    {
        CQtVexloDlg& d = *m_window;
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
        QVERIFY(d.Dlg().OnSysCommand(0x0013));  // the About command with its low bits set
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
        QVERIFY(!d.Dlg().OnSysCommand(0x0020));
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }

    void contextMenuHoldsAboutItem()
    {
        CQtVexloDlg& d = *m_window;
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
        CQtVexloDlg& d = *m_window;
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

    // Notifications posted on another thread are handled on the window's
    // thread, in the order posted, each with its own payload; those still
    // queued when the window goes are dropped with it.
    void notificationsReachTheWindowsThreadInOrder()
    {
        CQtVexloDlg& w = *m_window;
        CVexloDlg& d = w.Dlg();
        std::thread worker([&d] {
            for (std::uint8_t build = 0; build < 20; ++build) {
                std::vector<std::uint8_t> payload{1, 0, 1, 0, build, 0, 0, 0};
                d.Post(platform::WM_BOOT_RESPONSE, CMD_APP_INFO, payload);
                payload.assign(payload.size(), 0xEE);  // the posted copy is the window's own
            }
        });
        worker.join();
        QVERIFY(d.m_logText.empty());  // nothing runs on the worker's thread
        QTRY_COMPARE(LogLines(d).size(), std::size_t{60});
        for (int build = 0; build < 20; ++build)
            QCOMPARE(LogLines(d)[std::size_t(build) * 3 + 2],
                     std::string("Device: Build number present: ") + (build < 16 ? "000" : "00") +
                         QString::number(build, 16).toUpper().toStdString());

        auto going = std::make_unique<CQtVexloDlg>();
        going->Dlg().Post(platform::WM_BOOT_RESPONSE, CMD_APP_INFO, {1, 0, 1, 0, 1, 0, 0, 0});
        going.reset();
        QCoreApplication::processEvents();  // nothing is delivered to a window that is gone
    }

private:
    std::unique_ptr<RecordingSink> m_sink;
    std::unique_ptr<CQtVexloDlg> m_window;
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
