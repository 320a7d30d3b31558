#include "platform/interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace platform {

namespace {

std::atomic<int>* g_status = nullptr;
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free status");

int StatusOf(int signal)
{
    return signal == SIGINT ? kInterruptStatus : kTerminateStatus;
}

extern "C" void OnStopSignal(int signal)
{
    // The first request is stored for the program to act on; a second one
    // (the user did not want to wait for the wind-down) ends the process
    // here. Only async-signal-safe calls: an atomic exchange and _exit.
    int none = 0;
    if (g_status && g_status->compare_exchange_strong(none, StatusOf(signal)))
        return;
    ::_exit(StatusOf(signal));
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

void SetStatusOnStopRequest(std::atomic<int>& status)
{
    g_status = &status;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    // A link's read or wait that the signal cuts short starts again; the
    // program looks at the status between its waits.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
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
