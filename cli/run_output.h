// The output of one vexlo-cli run, shared by the devices it drives: human
// lines (prefixed with the device when there are several), progress (a bar
// per device on a terminal, plain lines when piped), -q and -v, and with
// --json newline-delimited JSON events on stdout with the human lines on
// stderr. Thread-safe: every device's session reports from its own thread.
#pragma once
#include "cli/run_image.h"
#include "cli/session_events.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

struct OutputOptions {
    bool quiet = false;
    bool verbose = false;
    bool json = false;
    bool prefixDevices = false;  // several devices: each human line names its device
};

class COutput {
public:
    // 2: versions as numbers, the result "unchanged", the phase "check",
    // the "level" of log lines. 3: the result "interrupted". 4: the CRC
    // method fields of the "image" event and of inspect ("crc_method",
    // "crc_computed", "region_checks", "crc_note").
    static constexpr int kSchemaVersion = 4;

    COutput(const OutputOptions& options, std::FILE* out, std::FILE* err);

    const OutputOptions& Options() const { return m_options; }
    void SetPrefixDevices(bool prefix) { m_options.prefixDevices = prefix; }
    // A human line of `device` (empty: the run's own).
    void Human(const std::string& device, const std::string& text);
    // An error line: shown even with -q, on stderr.
    void Error(const std::string& device, const std::string& text);
    // A JSON event (with --json): the schema version, time and device are added.
    void Event(const std::string& device, const std::string& kind, nlohmann::json fields);
    // Whether an event could not be written whole (a full disk, a closed
    // pipe), and the first reason.
    bool EventsLost() const;
    std::string EventsError() const;
    // "Please reset device and invoke bootloader", once per run.
    void SayResetOnce();
    // Once per run, when the first device sees a request to stop: why the
    // run does not end on the spot.
    void SayStoppingOnce();
    // The progress display of a device: a bar on a terminal, plain lines
    // otherwise. `detail` is the bar's text after the percentage.
    void ShowProgress(const std::string& device, const std::string& plainLine, int percent,
                      const std::string& barText, bool final);

private:
    void WriteHuman(std::FILE* stream, const std::string& device, const std::string& text);
    void ClearBars();
    void DrawBars();

    OutputOptions m_options;
    std::FILE* m_out;
    std::FILE* m_err;
    std::FILE* m_human;  // where human lines go: stdout, or stderr with --json
    bool m_bars;         // progress drawn as bars (a terminal)
    mutable std::mutex m_mutex;
    bool m_resetSaid = false;
    bool m_stoppingSaid = false;
    bool m_eventsLost = false;
    std::string m_eventsError;
    struct Bar {
        std::string device;
        std::string text;
    };
    std::vector<Bar> m_barRows;
    int m_barsDrawn = 0;
};

// ISO 8601 UTC time with milliseconds, "2024-05-01T12:00:00.123Z".
std::string UtcTimestamp();

// The receiver of one device's session events, and what the run remembers
// of that device: its failure text, phase times.
class CDeviceReport final : public ISessionEvents {
public:
    using Clock = std::chrono::steady_clock;

    CDeviceReport(COutput& output, std::string device);
    // The image the device gets (once it is known), for the bytes of the
    // programming progress.
    void SetImage(const ImageSummary* image) { m_image = image; }

    const std::string& Device() const { return m_device; }
    void SetDevice(const std::string& device) { m_device = device; }
    // The first line that says why the device failed (a link message, "No
    // Response ...", "Device disconnected", "Verification failed").
    const std::string& Failure() const { return m_failure; }
    // A message of the link (through the message sink).
    void LinkMessage(const std::string& text);
    const nlohmann::json& PhaseSeconds() const { return m_phaseSeconds; }
    // The last log line said, for -q's final result.
    const std::string& LastLine() const { return m_lastLine; }

    void Line(const std::string& text) override;
    void FailureLine(const std::string& text) override;
    void WarningLine(const std::string& text) override;
    void PhaseStarted(Phase phase) override;
    void PhaseEnded(Phase phase, int status) override;
    void Progress(Phase phase, int done, int total, std::uint64_t bytesDone) override;
    void RequestSent(std::uint8_t command, int attempt, int tries, Clock::time_point at) override;
    void RequestAnswered(std::uint8_t command, int attempt, Clock::time_point at) override;
    bool WantsRequests() const override;
    void Stopping() override { m_output.SayStoppingOnce(); }

private:
    double SecondsSince(Clock::time_point start) const;

    COutput& m_output;
    std::string m_device;
    const ImageSummary* m_image = nullptr;
    std::string m_failure;
    std::string m_lastLine;
    nlohmann::json m_phaseSeconds = nlohmann::json::object();
    Clock::time_point m_runStart = Clock::now();
    Clock::time_point m_phaseStart = Clock::now();
    Clock::time_point m_sendTime = Clock::now();
    Clock::time_point m_lastEvent{};
    int m_lastPercent = -1;
    bool m_finalShown = false;
};

// The command name of a request, for -v lines and events.
const char* CommandName(std::uint8_t command);
