// The console a command-line program runs in, the same way on every system:
// its arguments as UTF-8, output that shows UTF-8 and terminal escapes, and
// whether a stream is an interactive terminal (progress bars) or a pipe or a
// file (plain lines).
#pragma once
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// The program's arguments, program name first, as UTF-8. On Linux they are
// argv as given; on Windows they are read from the wide command line, so
// that file names in any script survive whatever the ANSI code page is.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Makes a console show what the program prints: UTF-8 text and the escape
// sequences that redraw progress bars; the console's own settings come back
// when the program ends. Nothing to do on Linux terminals.
void PrepareConsole();

// Gives the console back the settings PrepareConsole changed (once; later
// calls do nothing). Runs when the program ends; a program that ends
// itself at once, skipping that, calls it first.
void RestoreConsole();

// Whether the stream writes to an interactive terminal that takes the
// progress bars' escape sequences (on Windows a console after
// PrepareConsole; never NUL, a file or a pipe).
bool IsTerminal(std::FILE* stream);

}  // namespace platform
