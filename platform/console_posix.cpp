/*
 * On POSIX systems argv is copied as given, the console needs no setup, and isatty identifies a
 * terminal.
 */
#include "platform/console.h"

#include <unistd.h>

namespace platform {

std::vector<std::string> ProgramArguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

void PrepareConsole() {}

void RestoreConsole() {}

bool IsTerminal(std::FILE* stream)
{
    return ::isatty(::fileno(stream)) != 0;
}

}  // namespace platform
