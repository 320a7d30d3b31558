// When the simulated USB device is on the bus: the bootloader's own
// comings and goings (leaving after Run Application, a reset into the
// bootloader, a cable pulled) as a small state machine over a bind target,
// with the line each change prints. Transport-free and clock-free: the
// caller gives the time and the events; the USB gadget binds.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace sim {

class IBusTarget {
public:
    virtual ~IBusTarget() = default;
    // Joins the bus as a freshly started bootloader; false with a reason
    // when it can't.
    virtual bool Bind(std::string& error) = 0;
    virtual void Unbind() = 0;
    // What the first bind prints: the device and where it is served.
    virtual std::string ReadyLine() const = 0;
};

class CBusControl {
public:
    using LineSink = std::function<void(const std::string&)>;
    CBusControl(IBusTarget& target, LineSink sink, std::uint32_t resetMs)
        : m_target(target), m_sink(std::move(sink)), m_resetMs(resetMs)
    {
    }

    // Joins at once, or `offBusMs` later (a device that arrives later).
    bool Start(std::int64_t nowMs, std::uint32_t offBusMs, std::string& error);
    // The device reset into its bootloader: off the bus, back after the
    // reset time (counted again from a second reset).
    void Reset(std::int64_t nowMs);
    // The cable pulled: off at once, and off until a reset.
    void Pull();
    // The bootloader started the application: it leaves the bus, and the
    // application is not its USB device; a reset brings it back.
    void ApplicationStarted() { Pull(); }
    // Joins when the time has come; false when joining failed.
    bool Tick(std::int64_t nowMs, std::string& error);
    // When Tick has something to do; -1 for never.
    std::int64_t NextDueMs() const { return m_backAtMs; }
    bool OnBus() const { return m_on; }

private:
    void Leave();

    IBusTarget& m_target;
    LineSink m_sink;
    std::uint32_t m_resetMs;
    bool m_on = false;
    bool m_wasOn = false;
    std::int64_t m_backAtMs = -1;
};

}  // namespace sim
