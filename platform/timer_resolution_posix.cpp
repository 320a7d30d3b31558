/*
 * Construction and destruction do nothing, so m_raised stays false here.
 */
#include "platform/timer_resolution.h"

namespace platform {

CFineTimerScope::CFineTimerScope() = default;
CFineTimerScope::~CFineTimerScope() = default;

}  // namespace platform
