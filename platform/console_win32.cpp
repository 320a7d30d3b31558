#include "platform/console.h"

#include "platform/command_line.h"

#include <windows.h>
#include <io.h>

namespace platform {

namespace {

HANDLE StreamHandle(std::FILE* stream)
{
    const int fd = ::_fileno(stream);
    return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// Lets a console screen take the escape sequences of the progress bars
// (cursor up, clear to the end); old consoles refuse, and IsTerminal then
// says no.
void EnableEscapes(DWORD standardHandle)
{
    const HANDLE handle = ::GetStdHandle(standardHandle);
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr && ::GetConsoleMode(handle, &mode))
        ::SetConsoleMode(handle, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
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
    ::SetConsoleOutputCP(CP_UTF8);
    EnableEscapes(STD_OUTPUT_HANDLE);
    EnableEscapes(STD_ERROR_HANDLE);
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
