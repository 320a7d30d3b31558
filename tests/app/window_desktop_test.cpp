// What the window offers beyond its laid-out controls: a Hex file dropped on
// it, the folder the file dialog opens in, the log box's context menu with
// Save Log… and Clear Log, and the colours of the lines that end an
// operation. Drags reach the window as the window system delivers them: at
// a point of its top-level window, which finds the widget there.
#include "app/log_edit.h"
#include "app/log_highlighter.h"
#include "app/vexlo_dlg.h"
#include "test_image.h"
#include "window_test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextLayout>
#include <QUrl>
#include <QWindow>
#include <QtTest>

#include <cstdlib>
#include <functional>
#include <memory>

#include <unistd.h>

using namespace apptest;

namespace {

// A HEX file whose second line has a wrong checksum (0x00; 0xF2 is right).
QString WriteBadImage(const QString& dir, const QString& name)
{
    QFile file(QDir(dir).filePath(name));
    if (file.open(QIODevice::WriteOnly))
        file.write(":02000004000AF0\r\n:040000000102030400\r\n:00000001FF\r\n");
    return file.fileName();
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// What the window system does with one drag over the window at `where`:
// enter, then the drop when the enter was accepted, else leave. Returns
// whether the drag was taken (the enter) and dropped (the drop).
struct DragOutcome {
    bool entered = false;
    bool dropped = false;
};

DragOutcome Drag(CVexloDlg& dlg, const QMimeData& data, QPoint where, const std::function<void()>& beforeDrop = {})
{
    QWindow* window = dlg.windowHandle();
    DragOutcome outcome;
    QDragEnterEvent enter(where, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    outcome.entered = enter.isAccepted();
    if (!outcome.entered) {
        QDragLeaveEvent leave;
        QApplication::sendEvent(window, &leave);
        return outcome;
    }
    if (beforeDrop)
        beforeDrop();
    QDropEvent drop(where, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &drop);
    outcome.dropped = drop.isAccepted();
    return outcome;
}

std::unique_ptr<QMimeData> FileDrag(const QList<QUrl>& urls)
{
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);
    return data;
}

QStringList LogList(const CVexloDlg& dlg)
{
    QStringList lines;
    for (const std::string& line : LogLines(dlg))
        lines << QString::fromStdString(line);
    return lines;
}

// The colour each block of the log box is drawn in: the highlighter's
// format over the whole line, or none.
struct BlockColour {
    QString text;
    bool coloured = false;
    QColor colour;
};

std::vector<BlockColour> BlockColours(CLogEdit& log)
{
    std::vector<BlockColour> blocks;
    for (QTextBlock block = log.document()->begin(); block.isValid(); block = block.next()) {
        BlockColour entry{block.text(), false, {}};
        for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
            if (range.start == 0 && range.length == block.text().size() && range.format.hasProperty(QTextFormat::ForegroundBrush)) {
                entry.coloured = true;
                entry.colour = range.format.foreground().color();
            }
        }
        blocks.push_back(entry);
    }
    return blocks;
}

}  // namespace

class WindowDesktopTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The settings of these tests live in the build tree, never in the
        // home folder of whoever runs them.
        QVERIFY2(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"), "the test runs with its own XDG_CONFIG_HOME");
    }
    void init()
    {
        QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("vexlo"), QStringLiteral("vexlo")).clear();
        m_sink = std::make_unique<RecordingSink>();
        m_dlg = std::make_unique<CVexloDlg>();
        m_dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));
        QVERIFY(m_dir.isValid());
        ImageSpec spec;
        spec.size = 64;
        QString error;
        QVERIFY2(MakeTestImage(m_dir.path(), QStringLiteral("image"), spec, m_image, error), qPrintable(error));
    }
    void cleanup()
    {
        m_dlg.reset();
        m_sink.reset();
    }

    // A drop does what Load Hex File does with the dropped file, wherever
    // on the window it lands (the log box takes no drops of its own).
    void dropLoadsTheFile_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("epvEnabled");
        const QStringList loaded{"Hex file loaded successfully", "Firmware Version of hex file: 1.2",
                                 "Hardware Version of hex file: 3;4", "Build number of hex file: 1234",
                                 "Hex file: <name> (<path>)"};
        QTest::newRow("on the log") << "good" << "log" << loaded << true;
        QTest::newRow("on a button") << "good" << "button" << loaded << true;
        QTest::newRow("upper-case suffix") << "upper" << "log" << loaded << true;
        QTest::newRow("bad checksum") << "bad" << "log"
                                      << QStringList{"Hex file loading failed",
                                                     "Line 2: checksum 0x00 is wrong (0xF2 expected)"}
                                      << false;
        QTest::newRow("gone before the drop") << "missing" << "log"
                                              << QStringList{"Hex file loading failed",
                                                             "Cannot open <path>: No such file or directory"}
                                              << false;
    }
    void dropLoadsTheFile()
    {
        QFETCH(QString, file);
        QFETCH(QString, target);
        QFETCH(QStringList, lines);
        QFETCH(bool, epvEnabled);
        QString path = m_image.path;
        if (file == QStringLiteral("upper")) {
            path = m_dir.filePath(QStringLiteral("IMAGE.HEX"));
            QVERIFY(QFile::copy(m_image.path, path));
        } else if (file == QStringLiteral("bad")) {
            path = WriteBadImage(m_dir.path(), QStringLiteral("bad.hex"));
        } else if (file == QStringLiteral("missing")) {
            path = m_dir.filePath(QStringLiteral("none.hex"));
        }
        for (QString& line : lines)
            line.replace(QStringLiteral("<name>"), QFileInfo(path).fileName()).replace(QStringLiteral("<path>"), path);

        CVexloDlg& d = *m_dlg;
        Connected(d);
        QWidget* under = target == QStringLiteral("log") ? static_cast<QWidget*>(d.m_logEdit) : d.m_loadButton;
        const QPoint where = under->mapTo(&d, under->rect().center());
        const auto data = FileDrag({QUrl::fromLocalFile(path)});
        const DragOutcome outcome = Drag(d, *data, where);
        QVERIFY(outcome.entered);
        QVERIFY(outcome.dropped);
        QCOMPARE(LogList(d), lines);
        QCOMPARE(d.m_epvButton->isEnabled(), epvEnabled);
        QCOMPARE(d.m_engine.m_image.IsOpen(), epvEnabled);
        // As after Load Hex File: the loaded image's identity goes to the device.
        QCOMPARE(int(d.m_engine.m_command), epvEnabled ? int(CMD_IMAGE_INFO) : 0);
    }

    // Anything but one local .hex file is refused at the door, and so is a
    // drop while Load Hex File is disabled (an operation runs, or no device
    // is connected): nothing is logged, loaded or sent.
    void dropsThatAreRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("text file") << "txt";
        QTest::newRow("two hex files") << "two";
        QTest::newRow("remote file") << "remote";
        QTest::newRow("plain text, no file") << "text";
        QTest::newRow("not connected") << "disconnected";
        QTest::newRow("during an operation") << "busy";
    }
    void dropsThatAreRefused()
    {
        QFETCH(QString, kind);
        CVexloDlg& d = *m_dlg;
        if (kind != QStringLiteral("disconnected"))
            Connected(d);
        if (kind == QStringLiteral("busy")) {
            d.m_eraseButton->setEnabled(true);
            d.m_eraseButton->click();  // every button locks until the answer
            QVERIFY(!d.m_loadButton->isEnabled());
        }
        auto data = std::make_unique<QMimeData>();
        const QString txt = m_dir.filePath(QStringLiteral("notes.txt"));
        {
            QFile notes(txt);
            QVERIFY(notes.open(QIODevice::WriteOnly));
        }
        if (kind == QStringLiteral("txt"))
            data->setUrls({QUrl::fromLocalFile(txt)});
        else if (kind == QStringLiteral("two"))
            data->setUrls({QUrl::fromLocalFile(m_image.path), QUrl::fromLocalFile(m_image.path)});
        else if (kind == QStringLiteral("remote"))
            data->setUrls({QUrl(QStringLiteral("https://example.com/image.hex"))});
        else if (kind == QStringLiteral("text"))
            data->setText(m_image.path);
        else
            data->setUrls({QUrl::fromLocalFile(m_image.path)});

        const std::string logBefore = d.m_logText;
        const std::uint8_t commandBefore = d.m_engine.m_command;
        const bool imageBefore = d.m_engine.m_image.IsOpen();
        const DragOutcome outcome = Drag(d, *data, d.m_logEdit->mapTo(&d, d.m_logEdit->rect().center()));
        QVERIFY(!outcome.entered);
        QVERIFY(!outcome.dropped);
        QCOMPARE(d.m_logText, logBefore);
        QCOMPARE(d.m_engine.m_command, commandBefore);
        QCOMPARE(d.m_engine.m_image.IsOpen(), imageBefore);
    }

    // The drag was welcome, but an operation started before the drop.
    void dropAfterAnOperationStarted()
    {
        CVexloDlg& d = *m_dlg;
        Connected(d);
        const auto data = FileDrag({QUrl::fromLocalFile(m_image.path)});
        const DragOutcome outcome = Drag(d, *data, QPoint(20, 20), [&d] { d.m_loadButton->setEnabled(false); });
        QVERIFY(outcome.entered);
        QVERIFY(!outcome.dropped);
        QVERIFY(d.m_logText.empty());
        QVERIFY(!d.m_engine.m_image.IsOpen());
    }

    // While another dialog of the window waits for an answer (here the
    // file dialog of Load Hex File), a drop on the window is refused: the
    // dialog's choice is the one that loads.
    void dropWhileADialogIsOpen()
    {
        CVexloDlg& d = *m_dlg;
        Connected(d);
        TestImage other;
        QString error;
        QVERIFY(MakeTestImage(m_dir.path(), QStringLiteral("other"), ImageSpec{}, other, error));
        DragOutcome outcome{true, true};
        bool sawDialog = false;
        OnNextModal([&](QWidget* modal) {
            sawDialog = qobject_cast<QFileDialog*>(modal) != nullptr;
            outcome = Drag(d, *FileDrag({QUrl::fromLocalFile(other.path)}), QPoint(20, 20));
            modal->close();
        });
        d.OnLoadHex();
        QVERIFY(sawDialog);
        QVERIFY(!outcome.entered);
        QVERIFY(!outcome.dropped);
        QCOMPARE(LogList(d), QStringList{QStringLiteral("Hex file loading failed")});  // the dialog was cancelled
        QVERIFY(!d.m_engine.m_image.IsOpen());
    }

    // The file dialog opens in the folder of the last image loaded, in this
    // run and the next (the settings file on disk), however it was loaded.
    void fileDialogOpensInTheLastFolder()
    {
        CVexloDlg& d = *m_dlg;
        QCOMPARE(OpenFileDialogFolder(d), QDir::currentPath());  // nothing remembered yet

        Connected(d);
        const auto data = FileDrag({QUrl::fromLocalFile(m_image.path)});
        QVERIFY(Drag(d, *data, QPoint(20, 20)).dropped);
        const QString folder = QFileInfo(m_image.path).absolutePath();
        QCOMPARE(OpenFileDialogFolder(d), folder);
        // Kept on disk, for the next start of the program.
        const QString settingsFile = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/vexlo/vexlo.conf");
        QVERIFY2(ReadAll(settingsFile).contains(folder.toUtf8()), qPrintable(settingsFile));

        // A refused file does not move it; a new window finds it.
        QTemporaryDir other;
        const QString bad = WriteBadImage(other.path(), QStringLiteral("bad.hex"));
        QVERIFY(Drag(d, *FileDrag({QUrl::fromLocalFile(bad)}), QPoint(20, 20)).dropped);
        m_dlg = std::make_unique<CVexloDlg>();
        QCOMPARE(OpenFileDialogFolder(*m_dlg), folder);

        // A folder removed since is no place to open in.
        QTemporaryDir gone;
        TestImage image;
        QString error;
        QVERIFY(MakeTestImage(gone.path(), QStringLiteral("gone"), ImageSpec{}, image, error));
        Connected(*m_dlg);
        QVERIFY(Drag(*m_dlg, *FileDrag({QUrl::fromLocalFile(image.path)}), QPoint(20, 20)).dropped);
        const QString goneFolder = QFileInfo(image.path).absolutePath();
        QVERIFY(gone.remove());
        const QString opened = OpenFileDialogFolder(*m_dlg);
        QVERIFY2(opened != goneFolder && QFileInfo(opened).isDir(), qPrintable(opened));
    }

    // The log box's menu: Copy and Select All, then Save Log… and Clear Log,
    // then the About item; the log's items are offered only for a log that
    // has lines. The right click itself opens that menu.
    void logMenu()
    {
        CVexloDlg& d = *m_dlg;
        const auto itemsOf = [](QMenu& menu) {
            QStringList items;
            for (QAction* action : menu.actions())
                items << (action->isSeparator() ? QStringLiteral("-") : action->text() + (action->isEnabled() ? "" : " (off)"));
            return items;
        };
        auto empty = d.m_logEdit->CreateLogMenu(QPoint(5, 5));
        QStringList items = itemsOf(*empty);
        QVERIFY2(items.contains(QStringLiteral("Save Log\u2026 (off)")), qPrintable(items.join('|')));
        QVERIFY(items.contains(QStringLiteral("Clear Log (off)")));

        d.AppendLog("Device connected");
        auto menu = d.m_logEdit->CreateLogMenu(QPoint(5, 5));
        items = itemsOf(*menu);
        const qsizetype copy = items.indexOf(QRegularExpression(QStringLiteral("^&Copy.*")));
        const qsizetype selectAll = items.indexOf(QRegularExpression(QStringLiteral("^Select All.*")));
        const qsizetype save = items.indexOf(QStringLiteral("Save Log\u2026"));
        const qsizetype clear = items.indexOf(QStringLiteral("Clear Log"));
        const qsizetype about = items.indexOf(QStringLiteral("&About TQX-5 Firmware Loader"));
        QVERIFY2(copy >= 0 && selectAll > copy && save > selectAll && clear == save + 1 && about > clear,
                 qPrintable(items.join('|')));

        QString shown;
        QTimer::singleShot(50, [&shown] {
            if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (QAction* action : popup->actions())
                    shown += action->text() + QLatin1Char('|');
                popup->close();
            }
        });
        // A right click lands on the box's viewport, as the mouse delivers it.
        QWidget* viewport = d.m_logEdit->viewport();
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), viewport->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(viewport, &event);
        QVERIFY2(shown.contains(QStringLiteral("Save Log\u2026|Clear Log|")), qPrintable(shown));

        // Clear Log empties the box, and the log goes on from there.
        menu->actions().at(clear)->trigger();
        QVERIFY(d.m_logText.empty());
        QVERIFY(d.m_logEdit->toPlainText().isEmpty());
        d.AppendLog("Flash Erased");
        QCOMPARE(d.m_logText, std::string("Flash Erased\r\n"));

        // About opens the About box.
        QString aboutTitle;
        OnNextModal([&aboutTitle](QWidget* modal) {
            aboutTitle = modal->windowTitle();
            modal->close();
        });
        auto withAbout = d.m_logEdit->CreateLogMenu(QPoint(5, 5));
        withAbout->actions().at(about)->trigger();
        QVERIFY2(aboutTitle.startsWith(QStringLiteral("About")), qPrintable(aboutTitle));
    }

    // Save Log writes the log's text byte for byte, CR LF and the lone line
    // feed of the Run Application line included, through the file dialog.
    void saveLogThroughTheDialog()
    {
        CVexloDlg& d = *m_dlg;
        for (const char* line : {"Device connected", "Bootloader Firmware Version: 1.2", "Verification failed",
                                 "\nCommand issued to run application", "Verification successfull"})
            d.AppendLog(line);
        const QString target = m_dir.filePath(QStringLiteral("saved.txt"));
        QString suggested;
        OnNextModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog) {
                modal->close();
                return;
            }
            suggested = dialog->selectedFiles().value(0);
            dialog->selectFile(target);
            QMetaObject::invokeMethod(dialog, "accept");  // accept() is protected in QFileDialog
        });
        d.OnSaveLog();
        QCOMPARE(ReadAll(target), QByteArray::fromStdString(d.m_logText));
        QVERIFY(ReadAll(target).contains("Verification failed\r\n\nCommand issued to run application\r\n"));
        QVERIFY2(QFileInfo(suggested).fileName().startsWith(QStringLiteral("vexlo-log-")), qPrintable(suggested));
        QVERIFY(m_sink->Messages().empty());
        // The next save offers the same folder.
        QString next;
        OnNextModal([&next](QWidget* modal) {
            if (auto* dialog = qobject_cast<QFileDialog*>(modal))
                next = dialog->directory().absolutePath();
            modal->close();
        });
        d.OnSaveLog();
        QCOMPARE(next, QFileInfo(target).absolutePath());
    }

    // A save that cannot be written says where and why, and leaves a log
    // already there as it was.
    void saveLogFailures()
    {
        CVexloDlg& d = *m_dlg;
        d.AppendLog("Programming completed");
        // A folder that is not there, and a name that is a folder.
        for (const QString& target : {m_dir.filePath(QStringLiteral("no/such/folder/log.txt")), m_dir.path()}) {
            m_sink->Clear();
            QVERIFY(!d.SaveLogTo(target.toStdString()));
            QCOMPARE(m_sink->Messages().size(), std::size_t{1});
            const std::string text = m_sink->Messages()[0].text;
            QVERIFY2(text.rfind("The log could not be saved to " + target.toStdString() + ": ", 0) == 0, text.c_str());
            QVERIFY2(text.size() > text.find(": ") + 2, text.c_str());  // with a reason
            QCOMPARE(m_sink->Messages()[0].icon, platform::MessageIcon::Error);
        }
        QVERIFY(QFileInfo(m_dir.path()).isDir());

        // A folder that cannot be written: the earlier log there stays whole.
        if (::geteuid() == 0)
            QSKIP("root writes into any folder");
        QTemporaryDir locked;
        const QString earlier = QDir(locked.path()).filePath(QStringLiteral("log.txt"));
        QFile file(earlier);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("earlier log\r\n");
        file.close();
        QVERIFY(QFile::setPermissions(locked.path(), QFile::ReadOwner | QFile::ExeOwner));
        QVERIFY(!d.SaveLogTo(earlier.toStdString()));
        QCOMPARE(ReadAll(earlier), QByteArray("earlier log\r\n"));
        QFile::setPermissions(locked.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Lines that end an operation are green, failures red, everything else
    // in the box's own colour; the text is unchanged, and Copy gives it
    // plain, without the colours.
    void passAndFailColours()
    {
        CVexloDlg& d = *m_dlg;
        const std::vector<std::pair<const char*, LineTone>> lines = {
            {"Please reset device and invoke bootloader", LineTone::Plain},
            {"Device connected", LineTone::Success},
            {"Bootloader Firmware Version: 1.2", LineTone::Plain},
            {"Hex file loaded successfully", LineTone::Success},
            {"Hex file loading failed", LineTone::Failure},
            {"Flash Erased", LineTone::Success},
            {"Programming completed", LineTone::Success},
            {"Verification successfull", LineTone::Success},
            {"Verification failed", LineTone::Failure},
            {"No Response from the device. Operation failed", LineTone::Failure},
            {"Device disconnected", LineTone::Failure},
            // Only the exact lines: one that merely contains such words is plain.
            {"Device: Build number present: 0100", LineTone::Plain},
            {"Verification successfull!", LineTone::Plain},
        };
        std::string expectedText;
        for (const auto& [line, tone] : lines) {
            d.AppendLog(line);
            expectedText += std::string(line) + "\r\n";
        }
        QCOMPARE(d.m_logText, expectedText);
        const QPalette palette = d.m_logEdit->palette();
        const std::vector<BlockColour> blocks = BlockColours(*d.m_logEdit);
        QVERIFY(blocks.size() >= lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const auto& [line, tone] = lines[i];
            QCOMPARE(blocks[i].text, QString::fromUtf8(line));
            QCOMPARE(blocks[i].coloured, tone != LineTone::Plain);
            if (tone != LineTone::Plain)
                QCOMPARE(blocks[i].colour, CLogHighlighter::ColourOf(tone, palette));
        }
        // Green is green and red is red, on a light theme and on a dark one.
        for (const QColor base : {QColor(Qt::white), QColor(0x20, 0x20, 0x20)}) {
            QPalette themed;
            themed.setColor(QPalette::Base, base);
            const QColor green = CLogHighlighter::ColourOf(LineTone::Success, themed);
            const QColor red = CLogHighlighter::ColourOf(LineTone::Failure, themed);
            QVERIFY(green.green() > green.red() && green.green() > green.blue());
            QVERIFY(red.red() > red.green() && red.red() > red.blue());
            // Readable: well away from the background's lightness.
            QVERIFY(std::abs(green.lightness() - base.lightness()) > 60);
            QVERIFY(std::abs(red.lightness() - base.lightness()) > 60);
        }

        d.m_logEdit->selectAll();
        d.m_logEdit->copy();
        const QMimeData* copied = QApplication::clipboard()->mimeData();
        QVERIFY(copied);
        QCOMPARE(copied->formats(), QStringList{QStringLiteral("text/plain")});
        QCOMPARE(copied->text(), CLogEdit::DisplayText(expectedText));
    }

private:
    // As after the bootloader's first answer, without a link: Load Hex File
    // enabled, and a request is only built, never sent.
    static void Connected(CVexloDlg& d)
    {
        d.m_connected = true;
        d.m_loadButton->setEnabled(true);
    }
    // Clicks Load Hex File with the window's own file dialog and reports the
    // folder it opened in; the dialog is cancelled.
    static QString OpenFileDialogFolder(CVexloDlg& d)
    {
        QString folder = QStringLiteral("<no file dialog>");
        OnNextModal([&folder](QWidget* modal) {
            if (auto* dialog = qobject_cast<QFileDialog*>(modal))
                folder = dialog->directory().absolutePath();
            modal->close();
        });
        d.m_loadButton->setEnabled(true);
        d.OnLoadHex();
        return folder;
    }

    QTemporaryDir m_dir;
    TestImage m_image;
    std::unique_ptr<RecordingSink> m_sink;
    std::unique_ptr<CVexloDlg> m_dlg;
};

QTEST_MAIN(WindowDesktopTest)
#include "window_desktop_test.moc"
