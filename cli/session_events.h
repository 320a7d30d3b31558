// What a loader session tells about its device while it works: the log
// lines it says, the phases it goes through, the requests it sends and the
// progress of each phase. The command line turns these into human lines,
// progress bars and JSON events; one receiver per device.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// The versions a device reported, as the log lines show them; empty when
// not asked yet.
struct DeviceVersions {
    std::string bootloader;  // "1.7"
    std::string firmware;    // "1.0"
    std::string hardware;    // "1;0"
    std::string build;       // "0100"
    // The answers the texts come from (empty: not asked yet), so that
    // machine-readable output can give the numbers.
    std::vector<std::uint8_t> bootInfo;  // CMD_BOOT_INFO payload
    std::vector<std::uint8_t> appInfo;   // CMD_APP_INFO payload
};

// The long steps of a session, each with its own progress. Check: whether
// the device already holds the image (flash --if-changed).
enum class Phase { Connect, Check, Erase, Program, Verify, Run };
const char* PhaseName(Phase phase);

class ISessionEvents {
public:
    virtual ~ISessionEvents() = default;
    // One line of the loader's log, as the window would show it.
    virtual void Line(const std::string& text) = 0;
    // A line that says why the session failed, or gives that failure's
    // detail; all of them reach the same stream, in order.
    virtual void FailureLine(const std::string& text) { Line(text); }
    // A line about something odd that does not stop the session.
    virtual void WarningLine(const std::string& text) { Line(text); }
    virtual void PhaseStarted(Phase phase) = 0;
    virtual void PhaseEnded(Phase phase, int status) = 0;
    // Progress of the running phase: records for Program, tries otherwise;
    // for Program also the data bytes of the records done.
    virtual void Progress(Phase phase, int done, int total, std::uint64_t bytesDone) = 0;
    // A request went out (try > 1: a repeat) or was answered: every send
    // and every answer, as the worker did them, in order.
    // `at`: when the worker sent or took it.
    virtual void RequestSent(std::uint8_t command, int attempt, int tries, std::chrono::steady_clock::time_point at) = 0;
    virtual void RequestAnswered(std::uint8_t command, int attempt, std::chrono::steady_clock::time_point at) = 0;
    // Whether the two above are wanted; the session traces the requests
    // only then.
    virtual bool WantsRequests() const { return true; }
    // The session has seen a request to stop and winds down.
    virtual void Stopping() {}
};
