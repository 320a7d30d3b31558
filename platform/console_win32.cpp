#include "platform/console.h"

#include "platform/command_line.h"
#include "platform/console_calls_win32.h"

#include <windows.h>
#include <io.h>

#include <atomic>
#include <cstdlib>

namespace platform {

namespace {

constexpr ConsoleCalls kSystemConsoleCalls = {&::GetStdHandle, &::GetConsoleMode, &::SetConsoleMode,
                                              &::GetConsoleOutputCP, &::SetConsoleOutputCP};
std::atomic<const ConsoleCalls*> g_consoleCalls{&kSystemConsoleCalls};

const ConsoleCalls& Calls() { return *g_consoleCalls.load(); }

HANDLE StreamHandle(std::FILE* stream)
{
    const int fd = ::_fileno(stream);
    return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// What the console had before: it belongs to the command prompt the
// program runs in, and gets it back when the program ends.
UINT g_previousOutputCodePage = 0;
DWORD g_previousModes[2] = {};
bool g_modeChanged[2] = {};
constexpr DWORD kStandardHandles[2] = {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

// Lets a console screen take the escape sequences of the progress bars
// (cursor up, clear to the end); old consoles refuse, and IsTerminal then
// says no.
void EnableEscapes(int which)
{
    const HANDLE handle = Calls().getStdHandle(kStandardHandles[which]);
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || !Calls().getConsoleMode(handle, &mode))
        return;
    g_previousModes[which] = mode;
    g_modeChanged[which] =
        Calls().setConsoleMode(handle, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::atomic<bool> g_restored{false};

void RestoreAtExit() { RestoreConsole(); }

}  // namespace

void UseConsoleCalls(const ConsoleCalls* calls)
{
    g_consoleCalls = calls ? calls : &kSystemConsoleCalls;
}

void RestoreConsole()
{
    // At exit, or first from the console's event thread when a second
    // Ctrl+C ends the program at once: whichever comes first.
    if (g_restored.exchange(true))
        return;
    // stdout and stderr usually share one console screen: stderr's saved
    // mode is then the one stdout's change made. Undone in the reverse
    // order, the last mode set is stdout's first saved one, the console's own.
    for (int which = 1; which >= 0; --which)
        if (g_modeChanged[which])
            Calls().setConsoleMode(Calls().getStdHandle(kStandardHandles[which]), g_previousModes[which]);
    if (g_previousOutputCodePage != 0)
        Calls().setConsoleOutputCP(g_previousOutputCodePage);
}

std::vector<std::string> ProgramArguments(int argc, char** argv)
{
    // argv came through the ANSI code page, which cannot hold every name;
    // the wide command line holds them all.
    std::vector<std::string> arguments = SplitCommandLine(::GetCommandLineW());
    if (arguments.empty() && argc > 0)
        arguments.assign(argv, argv + argc);
    return arguments;
}

void PrepareConsole()
{
    // The program writes UTF-8; the console shows it as such.
    g_previousOutputCodePage = Calls().getConsoleOutputCP();
    if (g_previousOutputCodePage == 0 || !Calls().setConsoleOutputCP(CP_UTF8))
        g_previousOutputCodePage = 0;  // no console, or it keeps its own
    EnableEscapes(0);
    EnableEscapes(1);
    g_restored = false;
    std::atexit(RestoreAtExit);
}

bool IsTerminal(std::FILE* stream)
{
    // _isatty also says yes for NUL and other character devices (a COM
    // port); only a console has a console mode. A console that took no
    // escape sequences in PrepareConsole (before Windows 10, or the legacy
    // console) gets plain lines, as a pipe does.
    const HANDLE handle = StreamHandle(stream);
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && ::GetConsoleMode(handle, &mode) != 0 &&
           (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace platform
