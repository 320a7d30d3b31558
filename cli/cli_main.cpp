// vexlo-cli: the TQX-5 firmware loader for scripts and production lines.
#include "cli/cli_app.h"
#include "cli/loader_session.h"

#include "platform/console.h"
#include "platform/interrupt.h"
#include "platform/system_libraries.h"

#include <cstdio>
#include <string>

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
    // Before anything else: no DLL from the program's folder, and every DLL
    // the loader needs from the system folder.
    std::string failure;
    const bool librariesReady = platform::PrepareSystemLibraries(failure);
    platform::PrepareConsole();
    if (!librariesReady) {
        std::fprintf(stderr, "vexlo-cli: %s\n", failure.c_str());
        return EXIT_USAGE;
    }
    CliContext context;
    context.stop = &g_stop;
    context.armInterrupt = ArmInterrupt;
    return RunCli(platform::ProgramArguments(argc, argv), context);
}
