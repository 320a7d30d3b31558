#include "platform/interrupt.h"

#include <windows.h>

namespace platform {

namespace {

std::atomic<bool>* g_flag = nullptr;
std::atomic<bool> g_asked{false};
std::atomic<bool> g_held{false};
HANDLE g_event = nullptr;  // set on the first request while held

bool EndsTheSession(DWORD type)
{
    return type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT;
}

// Runs on a thread of its own that the system starts for each event.
BOOL WINAPI OnConsoleEvent(DWORD type)
{
    const bool first = !g_asked.exchange(true);
    // A station's second Ctrl+C ends it in the usual way; a program that
    // waits for the request takes one and lets the others pass unheard, so
    // that nothing cuts its last writes short.
    if (!first && !g_held && !EndsTheSession(type))
        return FALSE;
    if (g_flag)
        *g_flag = true;
    if (g_event)
        ::SetEvent(g_event);
    // Closing the console ends the process as soon as this returns, and at
    // the latest a few seconds later: the program uses that time to finish
    // its writes and ends itself.
    if (EndsTheSession(type))
        ::Sleep(INFINITE);
    return TRUE;
}

}  // namespace

void SetFlagOnInterrupt(std::atomic<bool>& flag)
{
    g_flag = &flag;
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
