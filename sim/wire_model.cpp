/*
 * Turns link and device settings into nanosecond durations and frame numbers on the steady clock.
 * DeviceTimeNs relies on ProgrammedBytes to weigh a program batch. Nothing here changes state
 * between calls.
 */
#include "sim/wire_model.h"

#include "protocol/commands.h"

#include <chrono>
#include <thread>

namespace sim {

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SleepUntilNs(std::int64_t ns)
{
    std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns)));
}

namespace {

// Floor division for a positive divisor, also for negative numerators.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    // Integer division truncates toward zero, so negatives are handled apart: -1 over 1,000,000
    // gives -1, not 0.
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

}  // namespace

std::int64_t CUsbFrameClock::FirstFrameAtOrAfter(std::int64_t ns) const
{
    // Rounds up: 1,000,000 ns past the origin is frame 1, 1,000,001 ns is frame 2.
    return FloorDiv(ns - m_originNs + kUsbFrameNs - 1, kUsbFrameNs);
}

std::int64_t CUsbFrameClock::FirstFrameAfter(std::int64_t ns) const
{
    // A time exactly on a frame start moves on: 1,000,000 ns past the origin gives frame 2.
    return FloorDiv(ns - m_originNs, kUsbFrameNs) + 1;
}

std::int64_t SerialByteNs(std::uint32_t baud)
{
    if (baud == 0)
        return 0;
    // Half the rate is added to round to nearest: 115200 baud gives 86806 ns.
    return (10 * 1'000'000'000LL + baud / 2) / baud;
}

std::size_t ProgrammedBytes(const std::uint8_t* payload, std::size_t length)
{
    std::size_t bytes = 0;
    std::size_t pos = 0;
    while (pos + 5 <= length) {
        const std::size_t count = payload[pos];
        // A record cut short ends the count; those before it still stand.
        if (pos + 5 + count > length)
            break;
        if (payload[pos + 3] == 0x00)
            bytes += count;
        pos += 5 + count;
    }
    return bytes;
}

std::int64_t DeviceTimeNs(const DeviceTime& time, const std::uint8_t* body, std::size_t length)
{
    // Keeps the unsigned length - 3 below from wrapping.
    if (length < 3)
        return 0;
    switch (body[0]) {
    case CMD_ERASE:
        return static_cast<std::int64_t>(time.eraseMs) * 1'000'000;
    case CMD_PROGRAM:
        return static_cast<std::int64_t>(time.perBatchUs) * 1000 +
               static_cast<std::int64_t>(time.perProgrammedByteNs) *
                   static_cast<std::int64_t>(ProgrammedBytes(body + 1, length - 3));
    default:
        return 0;
    }
}

}  // namespace sim
