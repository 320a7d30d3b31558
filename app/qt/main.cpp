#include "app/launch_options.h"
#include "app/qt/vexlo_app.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // The options first: --help, --version and mistakes are answered
    // without a window system.
    const std::vector<std::string> arguments(argv, argv + argc);
    LaunchOptions options;
    std::string message;
    bool exitNow = false;
    if (!ParseLaunchOptions(arguments, options, message, exitNow)) {
        std::fprintf(stderr, "vexlo: %s\n", message.c_str());
        return 2;
    }
    if (exitNow) {
        std::fputs(message.c_str(), stdout);
        return 0;
    }
    CVexloApp app(argc, argv);
    return app.InitInstance(options);
}
