// vexlo-cli: the TQX-5 firmware loader for scripts and production lines.
#include "cli/cli_app.h"
#include "cli/loader_session.h"

#include "platform/console.h"
#include "platform/interrupt.h"

namespace {

std::atomic<int> g_stop{0};
static_assert(platform::kInterruptStatus == EXIT_INTERRUPTED && platform::kTerminateStatus == EXIT_TERMINATED);

// Ctrl+C or SIGTERM winds the devices' work down and records it; a second
// one ends the process at once.
void ArmInterrupt()
{
    platform::SetStatusOnStopRequest(g_stop);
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
