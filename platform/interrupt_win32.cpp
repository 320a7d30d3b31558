#include "platform/interrupt.h"

#include "platform/console.h"

#include <windows.h>

namespace platform {

namespace {

std::atomic<int>* g_status = nullptr;
std::atomic<bool> g_asked{false};
std::atomic<bool> g_held{false};
HANDLE g_event = nullptr;  // set on the first request while held

bool EndsTheSession(DWORD type)
{
    return type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT;
}

// Ctrl+C interrupts; Ctrl+Break and the end of the console session ask the
// program to terminate, as SIGTERM does on Linux.
int StatusOf(DWORD type)
{
    return type == CTRL_C_EVENT ? kInterruptStatus : kTerminateStatus;
}

// Runs on a thread of its own that the system starts for each event.
BOOL WINAPI OnConsoleEvent(DWORD type)
{
    if (g_held) {
        // A program that waits for the request takes one and lets the
        // others pass unheard, so that nothing cuts its last writes short.
        g_asked = true;
        if (g_event)
            ::SetEvent(g_event);
    } else if (g_status) {
        int none = 0;
        // A second request: the user does not wait for the wind-down. The
        // process ends without its exit handlers: the console gets its
        // code page and modes back first.
        if (!g_status->compare_exchange_strong(none, StatusOf(type))) {
            RestoreConsole();
            ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(StatusOf(type)));
        }
    } else {
        return FALSE;
    }
    // Closing the console ends the process as soon as this returns, and at
    // the latest a few seconds later: the program uses that time to finish
    // its writes and ends itself.
    if (EndsTheSession(type))
        ::Sleep(INFINITE);
    return TRUE;
}

}  // namespace

void SetStatusOnStopRequest(std::atomic<int>& status)
{
    g_status = &status;
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void HoldInterrupts()
{
    if (!g_event)
        g_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_held = true;
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void WaitForInterrupt()
{
    if (g_event) {
        ::WaitForSingleObject(g_event, INFINITE);
        return;
    }
    while (!g_asked)  // no event could be made: look now and then
        ::Sleep(50);
}

}  // namespace platform
