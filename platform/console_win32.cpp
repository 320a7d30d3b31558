#include "platform/console.h"

#include "platform/command_line.h"

#include <windows.h>
#include <io.h>

#include <cstdlib>

namespace platform {

namespace {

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
    const HANDLE handle = ::GetStdHandle(kStandardHandles[which]);
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || !::GetConsoleMode(handle, &mode))
        return;
    g_previousModes[which] = mode;
    g_modeChanged[which] =
        ::SetConsoleMode(handle, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

void RestoreConsole()
{
    for (int which = 0; which < 2; ++which)
        if (g_modeChanged[which])
            ::SetConsoleMode(::GetStdHandle(kStandardHandles[which]), g_previousModes[which]);
    if (g_previousOutputCodePage != 0)
        ::SetConsoleOutputCP(g_previousOutputCodePage);
}

}  // namespace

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
    g_previousOutputCodePage = ::GetConsoleOutputCP();
    if (g_previousOutputCodePage == 0 || !::SetConsoleOutputCP(CP_UTF8))
        g_previousOutputCodePage = 0;  // no console, or it keeps its own
    EnableEscapes(0);
    EnableEscapes(1);
    std::atexit(RestoreConsole);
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
