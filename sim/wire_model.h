// The time the link and the device take, for benchmarks and timing tests:
// USB full-speed HID (one 64-byte report per 1 ms frame in each direction),
// a serial line (10 bit times per byte, each direction on its own), and the
// device's own time (programming, erasing). Without a wire model the
// simulator answers at once, as it always has.
#pragma once
#include <cstddef>
#include <cstdint>

namespace sim {

enum class WireKind {
    None,          // no pacing: answers as soon as the request is complete
    UsbFullSpeed,  // interrupt endpoints with a 1 ms interval
    Serial,        // 8N1 at the port's rate
};

// What the device spends on a request before its answer can leave; real
// flash is not instant. All zero by default.
struct DeviceTime {
    std::uint32_t perProgrammedByteNs = 0;  // per data byte of a CMD_PROGRAM batch
    std::uint32_t perBatchUs = 0;           // per CMD_PROGRAM batch
    std::uint32_t eraseMs = 0;              // per CMD_ERASE
    bool Any() const { return perProgrammedByteNs != 0 || perBatchUs != 0 || eraseMs != 0; }
};

struct WireOptions {
    WireKind kind = WireKind::None;
    DeviceTime device;
};

// Nanoseconds of the steady clock: the time base of every paced event.
std::int64_t NowNs();
// Sleeps until the steady clock reads `ns` (returns at once when it has).
void SleepUntilNs(std::int64_t ns);

constexpr std::int64_t kUsbFrameNs = 1'000'000;
constexpr std::size_t kUsbReportBytes = 64;

// The 1 ms frames of a full-speed bus, counted from an origin.
class CUsbFrameClock {
public:
    explicit CUsbFrameClock(std::int64_t originNs) : m_originNs(originNs) {}
    std::int64_t FrameStart(std::int64_t frame) const { return m_originNs + frame * kUsbFrameNs; }
    // The first frame that starts at or after `ns`: a transfer asked for at
    // `ns` goes in that frame at the earliest.
    std::int64_t FirstFrameAtOrAfter(std::int64_t ns) const;
    // The first frame that starts strictly after `ns`: an answer ready at
    // `ns` (the request's last report arrived then) leaves in that frame.
    std::int64_t FirstFrameAfter(std::int64_t ns) const;

private:
    std::int64_t m_originNs;
};

// Time one byte takes on a serial line: start bit, 8 data bits, stop bit.
// 0 for a rate of 0 (no pacing).
std::int64_t SerialByteNs(std::uint32_t baud);

// The device time a request needs, from its body (command byte, payload,
// CRC): erase and programming cost what `time` says, everything else nothing.
std::int64_t DeviceTimeNs(const DeviceTime& time, const std::uint8_t* body, std::size_t length);

// Data bytes of the type 00 records in a CMD_PROGRAM payload.
std::size_t ProgrammedBytes(const std::uint8_t* payload, std::size_t length);

}  // namespace sim
