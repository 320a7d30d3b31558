/*
 * Names the application, installs its message sink, and runs the main window modally with the
 * launch options applied before exec() shows it.
 */
#include "app/qt/vexlo_app.h"

#include "app/qt/app_icon.h"
#include "app/qt/qt_vexlo_dlg.h"

#include <QScreen>

CVexloApp::CVexloApp(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("vexlo"));
    setApplicationVersion(QStringLiteral(VEXLO_VERSION));
    setDesktopFileName(QStringLiteral("com.orvik.vexlo"));
    setWindowIcon(AppIcon());
    m_previousSink = platform::SetMessageSink(&m_messageSink);
}

CVexloApp::~CVexloApp()
{
    platform::SetMessageSink(m_previousSink);
}

int CVexloApp::InitInstance(const LaunchOptions& options)
{
    CQtVexloDlg dlg;
    m_messageSink.SetOwner(&dlg);
    dlg.Dlg().ApplyLaunchOptions(options);
    if (const QScreen* screen = primaryScreen()) {
        QRect frame = dlg.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        dlg.move(frame.topLeft());
    }
    dlg.exec();
    // The dialog is a local destroyed on return, so the sink must let go of it first.
    m_messageSink.SetOwner(nullptr);
    return 0;
}
