#include "platform/timer_resolution.h"
#include "platform/system_library_win32.h"

#include <timeapi.h>

namespace platform {
namespace {

// The multimedia timer functions, from WINMM.dll of the system folder.
struct TimerFunctions {
    decltype(&::timeBeginPeriod) BeginPeriod;
    decltype(&::timeEndPeriod) EndPeriod;
};

CSystemLibrary<TimerFunctions> s_winmm(L"WINMM.dll", [](CFunctionBinder& bind, TimerFunctions& f) {
    bind(f.BeginPeriod, "timeBeginPeriod");
    bind(f.EndPeriod, "timeEndPeriod");
});

}  // namespace

// Requests nest: each begin is paired with its end, and the system keeps the
// finest resolution any running request asked for.
CFineTimerScope::CFineTimerScope() : m_raised(s_winmm.Get().BeginPeriod(1) == TIMERR_NOERROR) {}

CFineTimerScope::~CFineTimerScope()
{
    if (m_raised)
        s_winmm.Get().EndPeriod(1);
}

}  // namespace platform
