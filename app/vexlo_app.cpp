/*
 * Installs the application's message sink for its lifetime and runs CVexloDlg, here itself the
 * window, until exec() ends; the result is 0 whichever way the dialog closed.
 */
#include "app/vexlo_app.h"

#include "app/app_icon.h"
#include "app/vexlo_dlg.h"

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
    // The member sink is destroyed after this body, so the previous one is put back first.
    platform::SetMessageSink(m_previousSink);
}

int CVexloApp::InitInstance(const LaunchOptions& options)
{
    CVexloDlg dlg;
    m_messageSink.SetOwner(&dlg);
    dlg.ApplyLaunchOptions(options);
    if (const QScreen* screen = primaryScreen()) {
        QRect frame = dlg.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        dlg.move(frame.topLeft());
    }
    dlg.exec();
    m_messageSink.SetOwner(nullptr);
    return 0;
}
