// What the Qt window offers beyond its laid-out controls: a Hex file
// dropped on it, the folder the file dialog opens in, the log box's context
// menu with Save Log… and Clear Log, and the colours of the lines that end
// an operation. Drags reach the window as the window system delivers them:
// at a point of its top-level window, which finds the widget there. The
// rules a drop follows and what Save Log writes are the behaviour's
// (tests/window).
#include "app/qt/log_edit.h"
#include "app/qt/log_highlighter.h"
#include "app/qt/qt_vexlo_dlg.h"
#include "app/resource_ids.h"
#include "log_tone_cases.h"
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
#include <QScopeGuard>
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

using namespace apptest;
using namespace res;

namespace {

QString WriteBadImage(const QString& dir, const QString& name)
{
    return QString::fromStdString(apptest::WriteBadImage(dir.toStdString(), name.toStdString()));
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

DragOutcome Drag(CQtVexloDlg& dlg, const QMimeData& data, QPoint where, const std::function<void()>& beforeDrop = {})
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

QString ImagePath(const TestImage& image)
{
    return QString::fromStdString(image.path);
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
        m_dlg = std::make_unique<CQtVexloDlg>();
        m_dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));
        QVERIFY(m_dir.isValid());
        ImageSpec spec;
        spec.size = 64;
        std::string error;
        QVERIFY2(MakeTestImage(m_dir.path().toStdString(), "image", spec, m_image, error), error.c_str());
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
        QString path = ImagePath(m_image);
        if (file == QStringLiteral("upper")) {
            path = m_dir.filePath(QStringLiteral("IMAGE.HEX"));
            QVERIFY(QFile::copy(ImagePath(m_image), path));
        } else if (file == QStringLiteral("bad")) {
            path = WriteBadImage(m_dir.path(), QStringLiteral("bad.hex"));
        } else if (file == QStringLiteral("missing")) {
            path = m_dir.filePath(QStringLiteral("none.hex"));
        }
        for (QString& line : lines)
            line.replace(QStringLiteral("<name>"), QFileInfo(path).fileName()).replace(QStringLiteral("<path>"), path);

        CQtVexloDlg& d = *m_dlg;
        Connected(d);
        QWidget* under = target == QStringLiteral("log") ? static_cast<QWidget*>(d.LogEdit()) : Button(d, IDC_LOAD_HEX);
        const QPoint where = under->mapTo(&d, under->rect().center());
        const auto data = FileDrag({QUrl::fromLocalFile(path)});
        const DragOutcome outcome = Drag(d, *data, where);
        QVERIFY(outcome.entered);
        QVERIFY(outcome.dropped);
        QCOMPARE(LogList(d.Dlg()), lines);
        QCOMPARE(Button(d, IDC_EPV)->isEnabled(), epvEnabled);
        QCOMPARE(d.Dlg().m_engine.m_image.IsOpen(), epvEnabled);
        // As after Load Hex File: the loaded image's identity goes to the device.
        QCOMPARE(int(d.Dlg().m_engine.m_command), epvEnabled ? int(CMD_IMAGE_INFO) : 0);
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
        CQtVexloDlg& d = *m_dlg;
        if (kind != QStringLiteral("disconnected"))
            Connected(d);
        if (kind == QStringLiteral("busy")) {
            Button(d, IDC_ERASE)->setEnabled(true);
            Button(d, IDC_ERASE)->click();  // every button locks until the answer
            QVERIFY(!Button(d, IDC_LOAD_HEX)->isEnabled());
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
            data->setUrls({QUrl::fromLocalFile(ImagePath(m_image)), QUrl::fromLocalFile(ImagePath(m_image))});
        else if (kind == QStringLiteral("remote"))
            data->setUrls({QUrl(QStringLiteral("https://example.com/image.hex"))});
        else if (kind == QStringLiteral("text"))
            data->setText(ImagePath(m_image));
        else
            data->setUrls({QUrl::fromLocalFile(ImagePath(m_image))});

        const std::string logBefore = d.Dlg().m_logText;
        const std::uint8_t commandBefore = d.Dlg().m_engine.m_command;
        const bool imageBefore = d.Dlg().m_engine.m_image.IsOpen();
        const DragOutcome outcome = Drag(d, *data, d.LogEdit()->mapTo(&d, d.LogEdit()->rect().center()));
        QVERIFY(!outcome.entered);
        QVERIFY(!outcome.dropped);
        QCOMPARE(d.Dlg().m_logText, logBefore);
        QCOMPARE(d.Dlg().m_engine.m_command, commandBefore);
        QCOMPARE(d.Dlg().m_engine.m_image.IsOpen(), imageBefore);
    }

    // The drag was welcome, but an operation started before the drop.
    void dropAfterAnOperationStarted()
    {
        CQtVexloDlg& d = *m_dlg;
        Connected(d);
        const auto data = FileDrag({QUrl::fromLocalFile(ImagePath(m_image))});
        const DragOutcome outcome = Drag(d, *data, QPoint(20, 20), [&d] { Button(d, IDC_LOAD_HEX)->setEnabled(false); });
        QVERIFY(outcome.entered);
        QVERIFY(!outcome.dropped);
        QVERIFY(d.Dlg().m_logText.empty());
        QVERIFY(!d.Dlg().m_engine.m_image.IsOpen());
    }

    // While another dialog of the window waits for an answer (here the
    // file dialog of Load Hex File), a drop on the window is refused: the
    // dialog's choice is the one that loads.
    void dropWhileADialogIsOpen()
    {
        CQtVexloDlg& d = *m_dlg;
        Connected(d);
        TestImage other;
        std::string error;
        QVERIFY(MakeTestImage(m_dir.path().toStdString(), "other", ImageSpec{}, other, error));
        DragOutcome outcome{true, true};
        bool sawDialog = false;
        OnNextModal([&](QWidget* modal) {
            sawDialog = qobject_cast<QFileDialog*>(modal) != nullptr;
            outcome = Drag(d, *FileDrag({QUrl::fromLocalFile(ImagePath(other))}), QPoint(20, 20));
            modal->close();
        });
        d.Dlg().OnLoadHex();
        QVERIFY(sawDialog);
        QVERIFY(!outcome.entered);
        QVERIFY(!outcome.dropped);
        QCOMPARE(LogList(d.Dlg()), QStringList{QStringLiteral("Hex file loading failed")});  // the dialog was cancelled
        QVERIFY(!d.Dlg().m_engine.m_image.IsOpen());
    }

    // The file dialog opens in the folder of the last image loaded, in this
    // run and the next (the settings file on disk), however it was loaded.
    void fileDialogOpensInTheLastFolder()
    {
        CQtVexloDlg& d = *m_dlg;
        QCOMPARE(OpenFileDialogFolder(d), QDir::currentPath());  // nothing remembered yet

        Connected(d);
        const auto data = FileDrag({QUrl::fromLocalFile(ImagePath(m_image))});
        QVERIFY(Drag(d, *data, QPoint(20, 20)).dropped);
        const QString folder = QFileInfo(ImagePath(m_image)).absolutePath();
        QCOMPARE(OpenFileDialogFolder(d), folder);
        // Kept on disk, for the next start of the program.
        const QString settingsFile = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/vexlo/vexlo.conf");
        QVERIFY2(ReadAll(settingsFile).contains(folder.toUtf8()), qPrintable(settingsFile));

        // A refused file does not move it; a new window finds it.
        QTemporaryDir other;
        const QString bad = WriteBadImage(other.path(), QStringLiteral("bad.hex"));
        QVERIFY(Drag(d, *FileDrag({QUrl::fromLocalFile(bad)}), QPoint(20, 20)).dropped);
        m_dlg = std::make_unique<CQtVexloDlg>();
        QCOMPARE(OpenFileDialogFolder(*m_dlg), folder);

        // A folder removed since is no place to open in.
        QTemporaryDir gone;
        TestImage image;
        std::string error;
        QVERIFY(MakeTestImage(gone.path().toStdString(), "gone", ImageSpec{}, image, error));
        Connected(*m_dlg);
        QVERIFY(Drag(*m_dlg, *FileDrag({QUrl::fromLocalFile(ImagePath(image))}), QPoint(20, 20)).dropped);
        const QString goneFolder = QFileInfo(ImagePath(image)).absolutePath();
        QVERIFY(gone.remove());
        const QString opened = OpenFileDialogFolder(*m_dlg);
        QVERIFY2(opened != goneFolder && QFileInfo(opened).isDir(), qPrintable(opened));
    }

    // The log box's menu: Copy and Select All, then Save Log… and Clear Log,
    // then the About item; the log's items are offered only for a log that
    // has lines. The right click itself opens that menu.
    void logMenu()
    {
        CQtVexloDlg& d = *m_dlg;
        const auto itemsOf = [](QMenu& menu) {
            QStringList items;
            for (QAction* action : menu.actions())
                items << (action->isSeparator() ? QStringLiteral("-") : action->text() + (action->isEnabled() ? "" : " (off)"));
            return items;
        };
        auto empty = d.LogEdit()->CreateLogMenu(QPoint(5, 5));
        QStringList items = itemsOf(*empty);
        QVERIFY2(items.contains(QStringLiteral("Save Log\u2026 (off)")), qPrintable(items.join('|')));
        QVERIFY(items.contains(QStringLiteral("Clear Log (off)")));

        d.Dlg().AppendLog("Device connected");
        auto menu = d.LogEdit()->CreateLogMenu(QPoint(5, 5));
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
        QWidget* viewport = d.LogEdit()->viewport();
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), viewport->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(viewport, &event);
        QVERIFY2(shown.contains(QStringLiteral("Save Log\u2026|Clear Log|")), qPrintable(shown));

        // Clear Log empties the box, and the log goes on from there.
        menu->actions().at(clear)->trigger();
        QVERIFY(d.Dlg().m_logText.empty());
        QVERIFY(d.LogEdit()->toPlainText().isEmpty());
        d.Dlg().AppendLog("Flash Erased");
        QCOMPARE(d.Dlg().m_logText, std::string("Flash Erased\r\n"));

        // About opens the About box.
        QString aboutTitle;
        OnNextModal([&aboutTitle](QWidget* modal) {
            aboutTitle = modal->windowTitle();
            modal->close();
        });
        auto withAbout = d.LogEdit()->CreateLogMenu(QPoint(5, 5));
        withAbout->actions().at(about)->trigger();
        QVERIFY2(aboutTitle.startsWith(QStringLiteral("About")), qPrintable(aboutTitle));
    }

    // Save Log writes the log's text byte for byte, CR LF and the lone line
    // feed of the Run Application line included, through the file dialog.
    void saveLogThroughTheDialog()
    {
        CQtVexloDlg& d = *m_dlg;
        for (const char* line : {"Device connected", "Bootloader Firmware Version: 1.2", "Verification failed",
                                 "\nCommand issued to run application", "Verification successfull"})
            d.Dlg().AppendLog(line);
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
        d.Dlg().OnSaveLog();
        QCOMPARE(ReadAll(target), QByteArray::fromStdString(d.Dlg().m_logText));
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
        d.Dlg().OnSaveLog();
        QCOMPARE(next, QFileInfo(target).absolutePath());
    }

    // A first log is offered in Documents; a name without a dot is saved
    // as a .txt file, as Windows' dialog saves it.
    void saveLogOpensInDocumentsAndAddsTxt()
    {
        CQtVexloDlg& d = *m_dlg;
        d.Dlg().AppendLog("Device connected");
        // Documents as the desktop names it, in the test's own settings.
        const QString documents = m_dir.filePath(QStringLiteral("Dokumente"));
        QVERIFY(QDir().mkpath(documents));
        const QString userDirs = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/user-dirs.dirs");
        QVERIFY(QDir().mkpath(QFileInfo(userDirs).absolutePath()));
        {
            QFile file(userDirs);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("XDG_DOCUMENTS_DIR=\"" + documents.toUtf8() + "\"\n");
        }
        const auto removeUserDirs = qScopeGuard([&userDirs] { QFile::remove(userDirs); });
        QString opened;
        OnNextModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog) {
                modal->close();
                return;
            }
            opened = dialog->directory().absolutePath();
            dialog->selectFile(QDir(documents).filePath(QStringLiteral("shift-log")));
            QMetaObject::invokeMethod(dialog, "accept");
        });
        d.Dlg().OnSaveLog();
        QCOMPARE(opened, documents);
        QCOMPARE(ReadAll(QDir(documents).filePath(QStringLiteral("shift-log.txt"))), QByteArray("Device connected\r\n"));
        QVERIFY(!QFile::exists(QDir(documents).filePath(QStringLiteral("shift-log"))));
        QVERIFY(m_sink->Questions().empty());
    }

    // Lines that end an operation are green, failures red, everything else
    // in the box's own colour; the text is unchanged, and Copy gives it
    // plain, without the colours.
    void passAndFailColours()
    {
        CQtVexloDlg& d = *m_dlg;
        const auto& lines = windowtest::LogToneCases();
        std::string expectedText;
        for (const auto& [line, tone] : lines) {
            d.Dlg().AppendLog(line);
            expectedText += std::string(line) + "\r\n";
        }
        QCOMPARE(d.Dlg().m_logText, expectedText);
        const QPalette palette = d.LogEdit()->palette();
        const std::vector<BlockColour> blocks = BlockColours(*d.LogEdit());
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

        d.LogEdit()->selectAll();
        d.LogEdit()->copy();
        const QMimeData* copied = QApplication::clipboard()->mimeData();
        QVERIFY(copied);
        QCOMPARE(copied->formats(), QStringList{QStringLiteral("text/plain")});
        QCOMPARE(copied->text(), CLogEdit::DisplayText(expectedText));
    }

private:
    // As after the bootloader's first answer, without a link: Load Hex File
    // enabled, and a request is only built, never sent.
    static void Connected(CQtVexloDlg& d)
    {
        d.Dlg().m_connected = true;
        Button(d, IDC_LOAD_HEX)->setEnabled(true);
    }
    // Clicks Load Hex File with the window's own file dialog and reports the
    // folder it opened in; the dialog is cancelled.
    static QString OpenFileDialogFolder(CQtVexloDlg& d)
    {
        QString folder = QStringLiteral("<no file dialog>");
        OnNextModal([&folder](QWidget* modal) {
            if (auto* dialog = qobject_cast<QFileDialog*>(modal))
                folder = dialog->directory().absolutePath();
            modal->close();
        });
        Button(d, IDC_LOAD_HEX)->setEnabled(true);
        d.Dlg().OnLoadHex();
        return folder;
    }

    QTemporaryDir m_dir;
    TestImage m_image;
    std::unique_ptr<RecordingSink> m_sink;
    std::unique_ptr<CQtVexloDlg> m_dlg;
};

QTEST_MAIN(WindowDesktopTest)
#include "window_desktop_test.moc"
