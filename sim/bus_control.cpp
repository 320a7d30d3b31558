/*
 * Drives a bind target from one due time: Start and Reset set it, Pull clears it, and Tick binds
 * once it is reached.
 */
#include "sim/bus_control.h"

namespace sim {

bool CBusControl::Start(std::int64_t nowMs, std::uint32_t offBusMs, std::string& error)
{
    m_backAtMs = nowMs + offBusMs;
    return Tick(nowMs, error);
}

void CBusControl::Reset(std::int64_t nowMs)
{
    Leave();
    m_backAtMs = nowMs + m_resetMs;
}

void CBusControl::Pull()
{
    Leave();
    m_backAtMs = -1;
}

bool CBusControl::Tick(std::int64_t nowMs, std::string& error)
{
    if (m_backAtMs < 0 || nowMs < m_backAtMs)
        return true;
    // Cleared before binding, so a failed bind is not retried until Start or Reset sets a new
    // time.
    m_backAtMs = -1;
    if (!m_target.Bind(error))
        return false;
    m_on = true;
    m_sink(m_wasOn ? "bus on" : m_target.ReadyLine());
    m_wasOn = true;
    return true;
}

void CBusControl::Leave()
{
    if (!m_on)
        return;
    m_target.Unbind();
    m_on = false;
    m_sink("bus off");
}

}  // namespace sim
