// The simulated bootloader's comings and goings on the bus: what a reset,
// a pulled cable and the start of the application do, when the device
// comes back, and the lines that say so, against a bind target that
// records its calls.
#include "sim/bus_control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Writes its calls into the same log that the tests' line callback appends to, so one list shows
// the order of bus calls and printed lines together. The log is held by reference and must outlive
// the target.
class RecordingTarget final : public sim::IBusTarget {
public:
    explicit RecordingTarget(std::vector<std::string>& log) : m_log(log) {}
    bool Bind(std::string& error) override
    {
        // The call is logged before the outcome is decided, so a refused bind still leaves its
        // entry.
        m_log.push_back("bind");
        if (failBind)
            error = "taken";
        return !failBind;
    }
    void Unbind() override { m_log.push_back("unbind"); }
    std::string ReadyLine() const override { return "usb-gadget g on udc hid=/dev/hidg0"; }
    bool failBind = false;

private:
    std::vector<std::string>& m_log;
};

struct Event {
    enum Kind { Start, Reset, Pull, AppStarted, Tick } kind;
    // Times are plain numbers handed in by the test, so no case waits for a real clock. Pull and
    // AppStarted ignore theirs.
    std::int64_t atMs;
    std::uint32_t offBusMs = 0;  // Start only
};

struct Case {
    const char* name;
    std::vector<Event> events;
    std::vector<std::string> log;  // target calls and printed lines, in order
    bool onBusAtEnd;
};

constexpr const char* kReady = "usb-gadget g on udc hid=/dev/hidg0";

TEST(BusControl, EventsAndWhatTheyDoToTheBus)
{
    // The reset time is 500 ms throughout.
    const Case cases[] = {
        {"joins at once", {{Event::Start, 0}}, {"bind", kReady}, true},
        {"a late arrival joins when its time has come",
         {{Event::Start, 0, 300}, {Event::Tick, 299}, {Event::Tick, 300}},
         {"bind", kReady},
         true},
        {"a reset leaves and comes back after the reset time",
         {{Event::Start, 0}, {Event::Reset, 1000}, {Event::Tick, 1499}, {Event::Tick, 1500}},
         {"bind", kReady, "unbind", "bus off", "bind", "bus on"},
         true},
        {"a second reset counts the time again",
         {{Event::Start, 0}, {Event::Reset, 1000}, {Event::Reset, 1400}, {Event::Tick, 1500}, {Event::Tick, 1900}},
         {"bind", kReady, "unbind", "bus off", "bind", "bus on"},
         true},
        {"a pulled cable stays out until a reset",
         {{Event::Start, 0}, {Event::Pull, 10}, {Event::Tick, 100000}, {Event::Reset, 100000}, {Event::Tick, 100500}},
         {"bind", kReady, "unbind", "bus off", "bind", "bus on"},
         true},
        {"the application leaves the bus and stays off",
         {{Event::Start, 0}, {Event::AppStarted, 50}, {Event::Tick, 100000}},
         {"bind", kReady, "unbind", "bus off"},
         false},
        {"a pull while a reset waits cancels the comeback",
         {{Event::Start, 0}, {Event::Reset, 10}, {Event::Pull, 20}, {Event::Tick, 100000}},
         {"bind", kReady, "unbind", "bus off"},
         false},
        {"a reset before the first arrival still prints the ready line first",
         {{Event::Start, 0, 5000}, {Event::Reset, 100}, {Event::Tick, 600}, {Event::Tick, 5000}},
         {"bind", kReady},
         true},
        {"a pull before the first arrival keeps the device away",
         {{Event::Start, 0, 300}, {Event::Pull, 100}, {Event::Tick, 100000}},
         {},
         false},
    };
    // Each case gets its own log, target and controller, so no state carries over. In the case
    // with two resets, the first at 1000 would be due at 1500, but the second at 1400 moves that
    // to 1900; the tick at 1500 must therefore do nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> log;
        RecordingTarget target(log);
        sim::CBusControl bus(target, [&log](const std::string& line) { log.push_back(line); }, 500);
        for (const Event& e : c.events) {
            std::string error;
            switch (e.kind) {
            // Start and Tick may bind and so can fail, which is why these two are asserted; Reset,
            // Pull and ApplicationStarted report no result.
            case Event::Start: ASSERT_TRUE(bus.Start(e.atMs, e.offBusMs, error)) << error; break;
            case Event::Reset: bus.Reset(e.atMs); break;
            case Event::Pull: bus.Pull(); break;
            case Event::AppStarted: bus.ApplicationStarted(); break;
            case Event::Tick: ASSERT_TRUE(bus.Tick(e.atMs, error)) << error; break;
            }
        }
        // Comparing the whole list catches an extra bind or line as well as a missing one.
        EXPECT_EQ(log, c.log);
        EXPECT_EQ(bus.OnBus(), c.onBusAtEnd);
    }
}

TEST(BusControl, SaysWhenItHasSomethingToDo)
{
    std::vector<std::string> log;
    RecordingTarget target(log);
    sim::CBusControl bus(target, [](const std::string&) {}, 500);
    std::string error;
    ASSERT_TRUE(bus.Start(1000, 250, error));
    // The due time is absolute, not what is left to wait: 1000 + 250 = 1250.
    EXPECT_EQ(bus.NextDueMs(), 1250);
    ASSERT_TRUE(bus.Tick(1250, error));
    // Once the device has joined, nothing is scheduled, which is reported as -1.
    EXPECT_EQ(bus.NextDueMs(), -1);
    bus.Reset(2000);
    // A reset schedules the comeback after the reset time: 2000 + 500 = 2500.
    EXPECT_EQ(bus.NextDueMs(), 2500);
    bus.Pull();
    // Pulling the cable drops the comeback that was due at 2500.
    EXPECT_EQ(bus.NextDueMs(), -1);
}

TEST(BusControl, AFailedBindIsReportedAndPrintsNothing)
{
    std::vector<std::string> log;
    RecordingTarget target(log);
    // This must be set before Start, which binds at once when the delay is 0.
    target.failBind = true;
    sim::CBusControl bus(target, [&log](const std::string& line) { log.push_back(line); }, 500);
    std::string error;
    EXPECT_FALSE(bus.Start(0, 0, error));
    EXPECT_EQ(error, "taken");
    // Only the attempt itself is logged: no ready line follows it, and no unbind for a device that
    // never joined.
    EXPECT_EQ(log, (std::vector<std::string>{"bind"}));
    EXPECT_FALSE(bus.OnBus());
}

}  // namespace
