// What a user's request to stop does to a command-line program: Ctrl+C or
// SIGTERM on Linux; Ctrl+C, Ctrl+Break or closing the console window on
// Windows. A program either keeps working and looks at a flag (the station
// of vexlo-cli), or waits for the request on its main thread while its
// threads serve (vexlo-sim), then writes what it holds and ends.
#pragma once
#include <atomic>

namespace platform {

// From now on the first request to stop sets `flag` instead of ending the
// process; a second one ends it as usual. `flag` lives as long as the
// process.
void SetFlagOnInterrupt(std::atomic<bool>& flag);

// Takes requests to stop from now on, for WaitForInterrupt; call it before
// any thread is started (on Linux they inherit the blocked signals).
void HoldInterrupts();
// Blocks until a request to stop arrives. When the console window is being
// closed, Windows ends the process a few seconds later: the caller's last
// writes come first.
void WaitForInterrupt();

}  // namespace platform
