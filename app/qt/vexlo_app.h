// The application: one for the life of the process. It sets up the message
// boxes, reads the development options and runs the main window modally;
// when the window ends, the program ends.
#pragma once
#include "app/launch_options.h"
#include "app/qt/qt_message_sink.h"

#include <QApplication>

class CVexloApp : public QApplication {
    Q_OBJECT
public:
    CVexloApp(int& argc, char** argv);
    ~CVexloApp() override;

    // Runs the window with the options parsed from the command line; the
    // program's exit code.
    int InitInstance(const LaunchOptions& options);

private:
    CQtMessageSink m_messageSink;
    platform::IMessageSink* m_previousSink = nullptr;
};
