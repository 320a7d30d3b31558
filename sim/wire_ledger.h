// What crossed a simulated link and how long it took on the wire: every
// request and answer, split into programming batches and the rest, the
// window of the programming run as the loader saw it, and the wire bound
// (the sum of the wire times of exactly what was sent, plus the device's
// own time). Benchmarks compare the loader's real time with that bound.
#pragma once
#include "sim/wire_model.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

struct WireTally {
    std::uint64_t frames = 0;  // protocol frames completed
    std::uint64_t units = 0;   // reports (USB), bytes (serial), datagrams (UDP)
    std::uint64_t bytes = 0;   // link bytes, padding of reports included
    std::int64_t wireNs = 0;   // their time on the wire
};

struct WireStats {
    WireTally requests;  // every request, programming batches included
    WireTally answers;
    WireTally programRequests;  // CMD_PROGRAM only
    WireTally programAnswers;
    // Request frames of each command code (index 1 to 7; 0 for any other),
    // repeats included: how many erases and batches really crossed the link.
    std::uint64_t commandRequests[8] = {};
    std::int64_t deviceNs = 0;  // device time spent on every request
    std::int64_t programDeviceNs = 0;
    // Steady-clock times: the first unit of the first CMD_PROGRAM batch left
    // the loader, the last unit of the last CMD_PROGRAM answer reached it
    // (-1 before any).
    std::int64_t programFirstOutNs = -1;
    std::int64_t programLastInNs = -1;
    // Link reads that could wait (USB: one per cycle of the loader's worker).
    std::uint64_t readWaits = 0;
    std::uint64_t programReadWaits = 0;  // of those, inside the programming window

    // The wire bound of the whole exchange and of the programming run.
    std::int64_t BoundNs() const { return requests.wireNs + answers.wireNs + deviceNs; }
    std::int64_t ProgramBoundNs() const
    {
        return programRequests.wireNs + programAnswers.wireNs + programDeviceNs;
    }
    std::int64_t ProgramElapsedNs() const
    {
        return programLastInNs >= programFirstOutNs && programFirstOutNs >= 0 ? programLastInNs - programFirstOutNs
                                                                               : 0;
    }
};

// "key value" lines, one figure each, for scripts.
std::string FormatWireStats(const WireStats& stats);

// Books the units of a link in both directions. Not thread-safe: its owner
// serialises the calls.
class CWireLedger {
public:
    // `deviceGrainNs`: the device time counts in the bound in whole grains
    // only. On USB the answer leaves at a frame start anyway, so device time
    // inside the frame wait costs nothing and only whole frames count.
    explicit CWireLedger(const DeviceTime& deviceTime = {}, std::int64_t deviceGrainNs = 1)
        : m_deviceTime(deviceTime), m_deviceGrainNs(deviceGrainNs)
    {
    }

    // One unit from the loader (a report without its id, a byte, a
    // datagram) that left it at `atNs` and takes `wireNs` on the wire.
    // Returns the device time of the request it completed, 0 when it
    // completed none (the bound books it in whole grains).
    std::int64_t FromLoader(std::int64_t atNs, const std::uint8_t* data, std::size_t length, std::int64_t wireNs);
    // One unit to the loader that reached it at `atNs`.
    void ToLoader(std::int64_t atNs, const std::uint8_t* data, std::size_t length, std::int64_t wireNs);
    // The loader asked the link for input and was ready to wait for it.
    void NoteReadWait();

    const WireStats& Stats() const { return m_stats; }

private:
    // One direction: its decoder and the units of the frame not yet complete.
    struct Stream {
        std::uint8_t body[1024] = {};
        std::uint16_t index = 0;
        bool complete = false;
        bool dlePending = false;
        WireTally pending;
    };
    struct Completed {
        std::uint8_t command = 0;
        std::int64_t deviceNs = 0;
        WireTally units;  // the frame's units, frames = 1
    };
    // Books one unit into the stream; true when a frame ended in it. The
    // body is looked at as it completes: bytes behind it in the unit (a
    // report's padding) are stored over it.
    bool Feed(Stream& stream, const std::uint8_t* data, std::size_t length, std::int64_t wireNs,
              Completed& completed) const;

    DeviceTime m_deviceTime;
    std::int64_t m_deviceGrainNs;
    WireStats m_stats;
    Stream m_out;  // loader to device
    Stream m_in;   // device to loader
    std::int64_t m_firstOutNs = -1;  // the first unit of the request on its way left then
    std::uint64_t m_readWaitsAtProgramStart = 0;
};

}  // namespace sim
