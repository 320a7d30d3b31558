// vexlo-cli: the TQX-5 firmware loader for scripts and production lines.
#include "cli/cli_app.h"

#include "platform/console.h"
#include "platform/interrupt.h"

namespace {

std::atomic<bool> g_stop{false};

// Ctrl+C ends a watching station with its summary; a second one in the
// usual way.
void ArmInterrupt()
{
    platform::SetFlagOnInterrupt(g_stop);
}

}  // namespace

int main(int argc, char** argv)
{
    platform::PrepareConsole();
    CliContext context;
    context.stop = &g_stop;
    context.armInterrupt = ArmInterrupt;
    return RunCli(platform::ProgramArguments(argc, argv), context);
}
