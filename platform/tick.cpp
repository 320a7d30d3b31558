/*
 * Forms the tick count as steady-clock milliseconds plus an offset, both modulo 2^32, so setting
 * the count changes only the offset.
 */
#include "platform/tick.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace platform {
namespace {

std::uint32_t SteadyMilliseconds()
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<std::uint32_t>(ms);
}

// Added to the steady count; set once from VEXLO_TICK_START, or by SetTickCount.
std::atomic<std::uint32_t>& Offset()
{
    static std::atomic<std::uint32_t> offset{[] {
        const char* start = std::getenv("VEXLO_TICK_START");
        if (!start || !*start)
            return std::uint32_t{0};
        char* end = nullptr;
        // Base 0 takes decimal, 0x hexadecimal and leading-0 octal; trailing characters void the
        // whole value.
        const unsigned long long value = std::strtoull(start, &end, 0);
        if (*end != '\0')
            return std::uint32_t{0};
        // For a start of 0xFFFFFFF0 at steady count 0x100 the offset is 0xFFFFFEF0; the sum reads
        // 0xFFFFFFF0 and wraps to 0 after 16 ms.
        return static_cast<std::uint32_t>(static_cast<std::uint32_t>(value) - SteadyMilliseconds());
    }()};
    return offset;
}

}  // namespace

std::uint32_t GetTickCount()
{
    return SteadyMilliseconds() + Offset().load(std::memory_order_relaxed);
}

void SetTickCount(std::uint32_t value)
{
    Offset().store(value - SteadyMilliseconds(), std::memory_order_relaxed);
}

void Sleep(std::uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace platform
