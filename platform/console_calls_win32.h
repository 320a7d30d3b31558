// The console calls with which PrepareConsole changes the console and
// RestoreConsole gives it back, gathered in one table so that a test can
// put a console of its own making in the system's place (Wine gives a
// program started without a terminal no console at all).
#pragma once
#include <windows.h>

namespace platform {

struct ConsoleCalls {
    decltype(&::GetStdHandle) getStdHandle;
    decltype(&::GetConsoleMode) getConsoleMode;
    decltype(&::SetConsoleMode) setConsoleMode;
    decltype(&::GetConsoleOutputCP) getConsoleOutputCP;
    decltype(&::SetConsoleOutputCP) setConsoleOutputCP;
};

// The calls PrepareConsole and RestoreConsole make from now on; nullptr
// puts the system's back.
void UseConsoleCalls(const ConsoleCalls* calls);

}  // namespace platform
