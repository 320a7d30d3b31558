// Serial-line timing between the loader and the simulated device: every
// byte takes 10 bit times at the port's rate, each direction on its own
// line. Bytes the loader wrote reach the device one byte time apart once
// the line is free; the device's answer starts when the request's last
// byte has arrived (plus the device time) and reaches the loader byte by
// byte. Transport-free: the pseudo-terminal server moves the bytes.
#pragma once
#include "sim/sim_device.h"
#include "sim/wire_ledger.h"
#include "sim/wire_model.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace sim {

class CSerialPacer {
public:
    CSerialPacer(CSimDevice& device, const DeviceTime& deviceTime);

    // Time of one byte on the line; 0 leaves the line untimed (the device
    // time still counts).
    void SetByteNs(std::int64_t byteNs) { m_byteNs = byteNs; }
    // Bytes the loader wrote, taken off its side of the line at `nowNs`.
    void FromLoader(std::int64_t nowNs, const std::uint8_t* data, std::size_t length);
    // Hands the device the bytes that have arrived by `nowNs`, schedules its
    // answers, and appends to `out` the answer bytes that have reached the
    // loader by then.
    void Advance(std::int64_t nowNs, std::vector<std::uint8_t>& out);
    // Forgets every byte still on its way, in both directions (the line was
    // cut); the ledger keeps what crossed before.
    void Drop();
    // When the next byte arrives at either end; -1 when none is on its way.
    std::int64_t NextDueNs() const;
    const WireStats& Stats() const { return m_ledger.Stats(); }

private:
    struct Timed {
        std::uint8_t byte;
        std::int64_t sentNs;     // when it left its sender
        std::int64_t arrivesNs;  // when its stop bit has arrived
    };
    // Queues the device's answers, the first byte starting at `readyNs` or
    // once the line is free.
    void ScheduleAnswers(std::int64_t readyNs);

    CSimDevice& m_device;
    CWireLedger m_ledger;
    std::int64_t m_byteNs = 0;
    std::deque<Timed> m_toDevice;
    std::deque<Timed> m_toLoader;
    std::int64_t m_toDeviceFreeNs = 0;  // when each line has sent all it holds
    std::int64_t m_toLoaderFreeNs = 0;
};

}  // namespace sim
