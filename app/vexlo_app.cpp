#include "app/vexlo_app.h"

#include "app/app_icon.h"
#include "app/launch_options.h"
#include "app/vexlo_dlg.h"

#include <QScreen>

#include <cstdio>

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

int CVexloApp::InitInstance()
{
    LaunchOptions options;
    std::string message;
    bool exitNow = false;
    if (!ParseLaunchOptions(arguments(), options, message, exitNow)) {
        std::fprintf(stderr, "vexlo: %s\n", message.c_str());
        return 2;
    }
    if (exitNow) {
        std::fputs(message.c_str(), stdout);
        return 0;
    }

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
