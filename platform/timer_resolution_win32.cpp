#include "platform/timer_resolution.h"

#include <windows.h>
#include <timeapi.h>

namespace platform {

// Requests nest: each begin is paired with its end, and the system keeps the
// finest resolution any running request asked for.
CFineTimerScope::CFineTimerScope() : m_raised(::timeBeginPeriod(1) == TIMERR_NOERROR) {}

CFineTimerScope::~CFineTimerScope()
{
    if (m_raised)
        ::timeEndPeriod(1);
}

}  // namespace platform
