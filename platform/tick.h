// Millisecond tick count and sleep, as the engine's timing rules expect them:
// a 32-bit count that wraps, and a plain blocking pause.
#pragma once
#include <cstdint>

namespace platform {

// Milliseconds from a steady clock, truncated to 32 bits (wraps after ~49
// days). When the environment variable VEXLO_TICK_START holds a number, the
// count starts at that value when first read, so that a run can cross the
// wrap on purpose (a PC that has been on for seven weeks).
std::uint32_t GetTickCount();

// Moves the count so that it reads `value` now and runs on from there.
void SetTickCount(std::uint32_t value);

// Whether `now` is later than `deadline` on the wrapping 32-bit count: the
// two are taken to be less than 2^31 ms (24 days) apart.
inline bool TickAfter(std::uint32_t now, std::uint32_t deadline)
{
    return static_cast<std::int32_t>(now - deadline) > 0;
}

// Blocks the calling thread for the given number of milliseconds.
void Sleep(std::uint32_t milliseconds);

}  // namespace platform
