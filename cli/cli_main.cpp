// vexlo-cli: the TQX-5 firmware loader for scripts and production lines.
#include "cli/cli_app.h"

#include <csignal>

namespace {

std::atomic<bool> g_stop{false};

extern "C" void OnInterrupt(int)
{
    g_stop = true;
}

// Ctrl+C ends a watching station with its summary; a second one in the
// usual way.
void ArmInterrupt()
{
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESETHAND;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    CliContext context;
    context.stop = &g_stop;
    context.armInterrupt = ArmInterrupt;
    return RunCli(std::vector<std::string>(argv, argv + argc), context);
}
