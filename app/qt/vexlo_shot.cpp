// vexlo-shot: pictures of the window for the documentation, made on any Qt
// platform (offscreen included) against a simulated TQX-5 over UDP.
//   vexlo-shot --hex FILE --out DIR
// writes DIR/screenshot-startup.png (the window as it opens) and
// DIR/screenshot-session.png (after Connect, Load Hex File and a successful
// Erase-Program-Verify of FILE).
#include "app/qt/app_icon.h"
#include "app/launch_options.h"
#include "app/qt/qt_vexlo_dlg.h"
#include "platform/file_chooser.h"
#include "sim/sim_servers.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QDir>
#include <QPainter>
#include <QStyle>

#include <cstdio>
#include <functional>

namespace {

constexpr int kStepTimeoutMs = 120000;

// Tests the condition before the deadline, so one met in the last pass still counts. Handling
// events here lets the engine's notifications reach the window, since the worker thread only
// queues them. With a condition that stays false it is a pause: 400 ms outlasts the 300 ms
// progress timer.
bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

bool LogHas(const CVexloDlg& dlg, const char* line)
{
    // Finds the text anywhere in the whole log, so it need not be a full line, and earlier entries
    // match too.
    return dlg.m_logText.find(line) != std::string::npos;
}

// The window with a plain title bar drawn above it: the offscreen platform
// has no window frame of its own.
QImage Framed(QWidget& window)
{
    // Lets pending layout and paint events run before the window is grabbed.
    QApplication::processEvents();
    const QPixmap client = window.grab();
    const int titleHeight = window.fontMetrics().height() + 12;
    // The border is one pixel wide, its top row counted in titleHeight. For a 400 by 300 client
    // and a font height of 16, titleHeight is 28 and the image 402 by 329: the client fills rows
    // 28 to 327 and row 328 is the bottom border.
    QImage image(client.width() + 2, client.height() + titleHeight + 1, QImage::Format_ARGB32);
    image.fill(QColor(0x6b, 0x76, 0x80));
    QPainter painter(&image);
    const QRect title(1, 1, client.width(), titleHeight - 1);
    painter.fillRect(title, QColor(0xe8, 0xeb, 0xee));
    const int iconSize = 16;
    painter.drawPixmap(title.left() + 6, title.top() + (title.height() - iconSize) / 2,
                       window.windowIcon().pixmap(iconSize, iconSize));
    painter.setFont(window.font());
    painter.setPen(Qt::black);
    // The text starts 28 pixels in (6 + 16 for the icon + 6) and ends 30 before the right edge,
    // clear of the cross.
    painter.drawText(title.adjusted(6 + iconSize + 6, 0, -30, 0), Qt::AlignVCenter | Qt::AlignLeft,
                     window.windowTitle());
    painter.drawText(title.adjusted(0, 0, -10, 0), Qt::AlignVCenter | Qt::AlignRight, QStringLiteral("\u2715"));
    painter.drawPixmap(1, titleHeight, client);
    return image;
}

bool Save(QWidget& window, const QString& path)
{
    if (!Framed(window).save(path)) {
        std::fprintf(stderr, "vexlo-shot: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

bool Fail(const char* what)
{
    std::fprintf(stderr, "vexlo-shot: %s\n", what);
    return false;
}

bool SessionShot(const std::string& hexPath, const QString& outPath)
{
    // Declared before the window, so destroyed after it: the window stops its engine's worker
    // while the simulator still exists.
    sim::CSimDevice device;
    sim::CSimUdpServer server(device);
    std::string error;
    // Port 0 lets the system pick a free port, which server.Port() then gives to the launch
    // options.
    if (!server.Start("127.0.0.1", 0, error))
        return Fail(error.c_str());

    CQtVexloDlg window;
    CVexloDlg& dlg = window.Dlg();
    platform::FixedFileChooser chooser(hexPath);
    // Replaces the chooser that the CVexloDlg constructor set, and so must come before OnLoadHex.
    dlg.m_engine.m_image.SetFileChooser(&chooser);
    LaunchOptions options;
    options.udp = UdpTarget{0x7F000001u, server.Port()};
    dlg.ApplyLaunchOptions(options);
    window.show();

    dlg.OnConnect();
    if (!WaitFor([&] { return dlg.m_connected && LogHas(dlg, "Device: Build number present"); }, kStepTimeoutMs))
        return Fail("the simulator did not answer Connect");
    dlg.OnLoadHex();
    // OnLoadHex returns nothing; this button, disabled in the opening state, shows whether the
    // load succeeded.
    if (!dlg.m_epvButton.IsWindowEnabled())
        return Fail(("the image was not loaded: " + dlg.m_logText).c_str());
    dlg.OnEpv();
    // The failure texts end the wait as well, so a failed run is reported at once and not after
    // two minutes; only the success text passes the next check.
    if (!WaitFor([&] { return LogHas(dlg, "Verification successfull") || LogHas(dlg, "Verification failed") ||
                              LogHas(dlg, "No Response"); },
                 kStepTimeoutMs))
        return Fail("Erase-Program-Verify did not end");
    if (!LogHas(dlg, "Verification successfull"))
        return Fail(("Erase-Program-Verify failed: " + dlg.m_logText).c_str());
    // One more progress refresh, so the bar shows the finished run.
    WaitFor([] { return false; }, 400);
    return Save(window, outPath);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vexlo"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Screenshots of the vexlo window against the simulator"));
    parser.addHelpOption();
    const QCommandLineOption hex(QStringLiteral("hex"), QStringLiteral("Image to program."), QStringLiteral("FILE"));
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("Folder for the PNG files."),
                                 QStringLiteral("DIR"), QStringLiteral("docs"));
    parser.addOption(hex);
    parser.addOption(out);
    parser.process(app);
    if (!parser.isSet(hex)) {
        std::fprintf(stderr, "vexlo-shot: --hex FILE is required\n");
        return 2;
    }
    const QDir dir(parser.value(out));
    // mkpath also creates missing parents and succeeds when the folder is already there.
    if (!QDir().mkpath(dir.path())) {
        std::fprintf(stderr, "vexlo-shot: cannot create %s\n", qPrintable(dir.path()));
        return 1;
    }

    {
        // The inner scope destroys this window before the session opens its own.
        CQtVexloDlg startup;
        startup.show();
        if (!Save(startup, dir.filePath(QStringLiteral("screenshot-startup.png"))))
            return 1;
    }
    return SessionShot(parser.value(hex).toStdString(), dir.filePath(QStringLiteral("screenshot-session.png"))) ? 0 : 1;
}
