// What a user's request to stop does to a command-line program: Ctrl+C or
// SIGTERM on Linux; Ctrl+C, Ctrl+Break or closing the console window on
// Windows. A program either keeps working and looks at the request (the
// runs of vexlo-cli, which end their devices' work and record it), or waits
// for the request on its main thread while its threads serve (vexlo-sim),
// then writes what it holds and ends.
#pragma once
#include <atomic>

namespace platform {

// The exit statuses of a program ended by a request to stop, as shells
// report them: an interrupt (Ctrl+C, SIGINT) and a request to terminate
// (SIGTERM; on Windows Ctrl+Break, or the console window being closed).
inline constexpr int kInterruptStatus = 130;
inline constexpr int kTerminateStatus = 143;

// From now on the first request to stop stores its exit status in `status`
// (0 until then) instead of ending the process, so that the program can
// wind its work down and say what it leaves; a second request ends the
// process at once with its own status, writing nothing more. `status` lives
// as long as the process.
void SetStatusOnStopRequest(std::atomic<int>& status);

// Takes requests to stop from now on, for WaitForInterrupt; call it before
// any thread is started (on Linux they inherit the blocked signals).
void HoldInterrupts();
// Blocks until a request to stop arrives. When the console window is being
// closed, Windows ends the process a few seconds later: the caller's last
// writes come first.
void WaitForInterrupt();

}  // namespace platform
