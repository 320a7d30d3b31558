// Windows: a program's command line is one wide string; the system's rules
// (CommandLineToArgvW: quotes, backslashes before quotes) split it into
// arguments, which the loader keeps as UTF-8.
#pragma once
#include <string>
#include <vector>

namespace platform {

// The arguments of a command line, program name first, as UTF-8; empty when
// the line cannot be split.
std::vector<std::string> SplitCommandLine(const wchar_t* commandLine);

}  // namespace platform
