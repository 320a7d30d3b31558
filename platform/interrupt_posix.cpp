#include "platform/interrupt.h"

#include <pthread.h>
#include <signal.h>

namespace platform {

namespace {

std::atomic<bool>* g_flag = nullptr;

extern "C" void OnInterrupt(int)
{
    if (g_flag)
        *g_flag = true;
}

sigset_t StopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

}  // namespace

void SetFlagOnInterrupt(std::atomic<bool>& flag)
{
    g_flag = &flag;
    // SA_RESETHAND: the second Ctrl+C ends the process in the usual way.
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESETHAND;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

void HoldInterrupts()
{
    // Taken by sigwait in WaitForInterrupt; every thread started from here
    // on inherits the blocked set.
    const sigset_t signals = StopSignals();
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void WaitForInterrupt()
{
    const sigset_t signals = StopSignals();
    int signal = 0;
    ::sigwait(&signals, &signal);
}

}  // namespace platform
