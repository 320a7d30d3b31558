// Millisecond tick count and sleep, as the engine's timing rules expect them:
// a 32-bit count that wraps, and a plain blocking pause.
#pragma once
#include <cstdint>

namespace platform {

// Milliseconds from a steady clock, truncated to 32 bits (wraps after ~49 days).
std::uint32_t GetTickCount();

// Blocks the calling thread for the given number of milliseconds.
void Sleep(std::uint32_t milliseconds);

}  // namespace platform
