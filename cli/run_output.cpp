/*
 * Turns what happens to the devices of a run into text lines, progress bars and JSON events on two
 * streams. COutput is shared: one mutex guards its streams, the bar rows and the once-only flags,
 * so lines from several threads stay whole. CDeviceReport adds a device's name and its state for
 * the current phase, then passes everything on to COutput. That state has no lock, so a report
 * must not be used from two threads at once. PhaseStarted has to come before Progress and
 * PhaseEnded, and RequestSent before RequestAnswered, because the later calls measure from times
 * the earlier ones store.
 */
#include "cli/run_output.h"

#include "cli/human_output.h"
#include "platform/console.h"
#include "protocol/commands.h"
#include "protocol/log_lines.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The fixed lines must match in full; the version check is known by its start alone, since the
// rest of that line varies. Line uses this to choose the stream and the level, so a changed
// wording changes where a line goes.
bool IsFailureLine(const std::string& text)
{
    return text == loglines::kNoResponse || text == loglines::kDeviceDisconnected ||
           text == loglines::kVerificationFailed || text == loglines::kHexLoadFailed ||
           text.rfind("Version check:", 0) == 0;
}

// Minutes and seconds, rounded to the nearest second: 59.6 gives "1:00", 125.4 gives "2:05".
// Minutes are not split into hours. Progress passes -1 when it has no rate yet, which gives the
// dashes.
std::string Duration(double seconds)
{
    if (seconds < 0 || seconds > 359999)
        return "--:--";
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

// The unit changes at 1048576 bytes per second: 1536 gives "1.5 KiB/s", 1048576 gives "1.0 MiB/s".
std::string Rate(double bytesPerSecond)
{
    char text[32];
    if (bytesPerSecond >= 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f MiB/s", bytesPerSecond / (1024 * 1024));
    else
        std::snprintf(text, sizeof text, "%.1f KiB/s", bytesPerSecond / 1024);
    return text;
}

}  // namespace

// An unknown command still gets a text, never null, because the callers print the result with %s.
const char* CommandName(std::uint8_t command)
{
    switch (command) {
    case CMD_BOOT_INFO: return "BOOT_INFO";
    case CMD_ERASE: return "ERASE";
    case CMD_PROGRAM: return "PROGRAM";
    case CMD_READ_CRC: return "READ_CRC";
    case CMD_RUN_APP: return "RUN_APP";
    case CMD_APP_INFO: return "APP_INFO";
    case CMD_IMAGE_INFO: return "IMAGE_INFO";
    default: return "UNKNOWN";
    }
}

std::string UtcTimestamp()
{
    // The calendar of the standard library: the same on every system, and
    // free of the C library's static time buffers.
    using namespace std::chrono;
    // Cutting to milliseconds first makes the subseconds a count from 0 to 999, which fits the
    // three digits. Taking the day off leaves the time of day: 129600500 ms after the epoch is
    // 1970-01-02T12:00:00.500Z.
    const auto now = floor<milliseconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss time{now - day};
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}

// With JSON on, human text moves to the error stream so that `out` carries only events. m_bars
// reads m_human, so m_human must be declared before it in the class.
COutput::COutput(const OutputOptions& options, std::FILE* out, std::FILE* err)
    : m_options(options), m_out(out), m_err(err), m_human(options.json ? err : out),
      m_bars(platform::IsTerminal(m_human) && !options.quiet)
{
}

// The caller holds m_mutex. It must not be locked again here, since a std::mutex is not recursive;
// for the same reason the methods that hold it call this one and not Human or Error.
void COutput::WriteHuman(std::FILE* stream, const std::string& device, const std::string& text)
{
    // Lines that start with a line break (the run line) keep it before the prefix.
    std::string body = text;
    std::string lead;
    // With the prefix on, "\nStart" for device A becomes a line break followed by "[A] Start", not
    // a prefix alone on its line.
    while (!body.empty() && body.front() == '\n') {
        lead += '\n';
        body.erase(0, 1);
    }
    const std::string prefix = m_options.prefixDevices && !device.empty() ? "[" + device + "] " : "";
    const bool onBars = stream == m_human || (m_bars && platform::IsTerminal(stream));
    if (onBars)
        ClearBars();
    std::fprintf(stream, "%s%s%s\n", lead.c_str(), prefix.c_str(), body.c_str());
    std::fflush(stream);
    if (onBars)
        DrawBars();
}

void COutput::Human(const std::string& device, const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    WriteHuman(m_human, device, text);
}

void COutput::Error(const std::string& device, const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    WriteHuman(m_err, device, text);
}

// The line is built before the lock is taken, which keeps the lock short; the times of events from
// two threads can therefore be slightly out of order in the output.
void COutput::Event(const std::string& device, const std::string& kind, nlohmann::json fields)
{
    if (!m_options.json)
        return;
    nlohmann::json event = {{"schema", kSchemaVersion}, {"time", UtcTimestamp()}, {"event", kind}};
    event["device"] = device.empty() ? nlohmann::json(nullptr) : nlohmann::json(device);
    // Keys in `fields` replace those set above, so a caller must not use "schema", "time", "event"
    // or "device" for its own data.
    event.update(fields);
    const std::string line = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::lock_guard<std::mutex> lock(m_mutex);
    // Cleared so that an old error is not reported as the reason. The flush is part of the test
    // because a buffered write can fail only there. The first failure is kept; later events are
    // still tried.
    errno = 0;
    const bool written = std::fwrite(line.data(), 1, line.size(), m_out) == line.size();
    if ((std::fflush(m_out) != 0 || !written) && !m_eventsLost) {
        m_eventsLost = true;
        m_eventsError = errno ? std::strerror(errno) : "write error";
    }
}

bool COutput::EventsLost() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_eventsLost;
}

// Flag and text are set together under the lock and not changed by later failures, so once
// EventsLost returns true this gives the matching reason.
std::string COutput::EventsError() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_eventsError;
}

// Test and set happen under one lock, so of several devices that ask at the same time only one
// prints the line.
void COutput::SayResetOnce()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_resetSaid)
        return;
    m_resetSaid = true;
    WriteHuman(m_err, "", loglines::kPleaseReset);
}

void COutput::SayStoppingOnce()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stoppingSaid)
        return;
    m_stoppingSaid = true;
    WriteHuman(m_err, "", "Stopping: each device's request under way is given its answer or its time-out, then the "
                          "run ends; a second interrupt ends it at once");
}

// Without bars, `plainLine` is printed whenever it is not empty, and the bar text is ignored. With
// bars it is printed only when `final` is set; an empty one then just removes the device's row.
// Rows are found by device name, so a device has one bar at most.
void COutput::ShowProgress(const std::string& device, const std::string& plainLine, int percent,
                           const std::string& barText, bool final)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_options.quiet)
        return;
    if (!m_bars) {
        if (!plainLine.empty())
            WriteHuman(m_human, device, plainLine);
        return;
    }
    ClearBars();
    auto row = std::find_if(m_barRows.begin(), m_barRows.end(), [&](const Bar& b) { return b.device == device; });
    if (final) {
        if (row != m_barRows.end())
            m_barRows.erase(row);
        // The finished bar stays on the screen as a plain line.
        if (!plainLine.empty()) {
            const std::string prefix = m_options.prefixDevices ? "[" + device + "] " : "";
            std::fprintf(m_human, "%s%s\n", prefix.c_str(), plainLine.c_str());
        }
    } else {
        constexpr int kWidth = 30;
        // 50 % fills 15 of 30 places, 47 % fills 14. The clamp keeps both counts from going
        // negative, which as a string length would be huge.
        const int filled = std::clamp(percent, 0, 100) * kWidth / 100;
        std::string text = (m_options.prefixDevices ? device + " " : "") + "[" + std::string(filled, '#') +
                           std::string(kWidth - filled, '.') + "] " + std::to_string(percent) + "% " + barText;
        if (row == m_barRows.end())
            m_barRows.push_back({device, text});
        else
            row->text = text;
    }
    DrawBars();
}

// Needs the lock and the count DrawBars left. Setting that count to zero makes a second call do
// nothing, so the cursor does not climb into earlier output.
void COutput::ClearBars()
{
    if (m_barsDrawn == 0)
        return;
    // Up to the first bar's line, then clear to the end of the screen.
    std::fprintf(m_human, "\x1b[%dA\r\x1b[J", m_barsDrawn);
    m_barsDrawn = 0;
}

void COutput::DrawBars()
{
    if (!m_bars)
        return;
    for (const Bar& bar : m_barRows)
        std::fprintf(m_human, "%s\n", bar.text.c_str());
    m_barsDrawn = static_cast<int>(m_barRows.size());
    std::fflush(m_human);
}

CDeviceReport::CDeviceReport(COutput& output, std::string device) : m_output(output), m_device(std::move(device)) {}

double CDeviceReport::SecondsSince(Clock::time_point start) const
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Only the first failure is kept in m_failure, as later ones often follow from it. Unlike
// FailureLine, this leaves m_lastLine alone.
void CDeviceReport::LinkMessage(const std::string& text)
{
    if (m_failure.empty())
        m_failure = text;
    m_output.Error(m_device, text);
    m_output.Event(m_device, "message", {{"text", text}, {"level", "error"}});
}

void CDeviceReport::Line(const std::string& text)
{
    if (IsFailureLine(text)) {
        FailureLine(text);
        return;
    }
    // Stored before the quiet test, so the last line is known even when it is not shown.
    m_lastLine = text;
    if (!m_output.Options().quiet)
        m_output.Human(m_device, text);
    m_output.Event(m_device, "log", {{"text", text}, {"level", "info"}});
}

void CDeviceReport::FailureLine(const std::string& text)
{
    if (m_failure.empty())
        m_failure = text;
    m_lastLine = text;
    // Every failure line on the error stream, -q or not, so that a
    // failure and its detail stay together and in order.
    m_output.Error(m_device, text);
    m_output.Event(m_device, "log", {{"text", text}, {"level", "error"}});
}

void CDeviceReport::WarningLine(const std::string& text)
{
    if (!m_output.Options().quiet)
        m_output.Error(m_device, text);
    m_output.Event(m_device, "log", {{"text", text}, {"level", "warning"}});
}

void CDeviceReport::PhaseStarted(Phase phase)
{
    m_phaseStart = Clock::now();
    // -1 means no progress yet, which PhaseEnded tests. In integer division -1 / 10 is 0, so a
    // first report below 10 % prints no plain line. The zeroed m_lastEvent lets the first progress
    // event pass the 250 ms limit.
    m_lastPercent = -1;
    m_finalShown = false;
    m_lastEvent = {};
    m_output.Event(m_device, "phase", {{"phase", PhaseName(phase)}, {"state", "start"}});
}

void CDeviceReport::PhaseEnded(Phase phase, int status)
{
    const double seconds = SecondsSince(m_phaseStart);
    // Stored by phase name: a phase that runs again replaces its earlier time.
    m_phaseSeconds[PhaseName(phase)] = seconds;
    if (phase != Phase::Program && m_lastPercent >= 0)
        m_output.ShowProgress(m_device, "", 100, "", true);  // takes the tries' bar away
    m_output.Event(m_device, "phase",
                   {{"phase", PhaseName(phase)}, {"state", "end"}, {"status", status}, {"seconds", seconds}});
}

// The bar and the events are limited separately: the bar by a change of percent, the events by
// time. Only the Program phase has a final report here; in other phases `done` counts tries, and
// PhaseEnded removes the bar.
void CDeviceReport::Progress(Phase phase, int done, int total, std::uint64_t bytesDone)
{
    const bool final = phase == Phase::Program && done >= total;
    // The last batch's answer and the end of the phase both report the
    // whole: it is shown once.
    if (total <= 0 || (final && m_finalShown))
        return;
    m_finalShown = final;
    // Widened before multiplying, since done * 100 would overflow a 32-bit int above 21474836. The
    // division cuts down, so 100 appears only when all is done.
    const int percent = static_cast<int>(static_cast<long long>(done) * 100 / total);
    const double elapsed = SecondsSince(m_phaseStart);
    nlohmann::json fields = {{"phase", PhaseName(phase)}};
    std::string plain;
    std::string bar;
    if (phase == Phase::Program) {
        const std::uint64_t totalBytes = m_image ? m_image->dataBytes : 0;
        // Records after the CRC record are sent but not counted.
        const std::uint64_t bytes = std::min(bytesDone, totalBytes);
        const double rate = elapsed > 0 ? static_cast<double>(bytes) / elapsed : 0;
        // The rate is the average since the phase began. With 20480 of 61440 bytes after 10 s it
        // is 2048, shown as "2.0 KiB/s", and 40960 / 2048 leaves "0:20". Without an image both
        // byte counts are 0 and the time left is unknown.
        const double left = rate > 0 ? static_cast<double>(totalBytes - std::min(bytes, totalBytes)) / rate : -1;
        fields.update({{"records_done", done}, {"records_total", total}, {"bytes_done", bytes},
                       {"bytes_total", totalBytes}, {"bytes_per_second", rate}});
        // Piped output keeps its lines every 10 %.
        if (percent / 10 != m_lastPercent / 10 || (final && percent != m_lastPercent))
            plain = ProgrammingLine(done, total);
        bar = "programming " + std::to_string(done) + "/" + std::to_string(total) + " records, " + Rate(rate) +
              ", " + Duration(left) + " left";
    } else {
        fields.update({{"tries_done", done}, {"tries_total", total}});
        bar = std::string(PhaseName(phase)) + ": try " + std::to_string(done) + " of " + std::to_string(total) +
              ", " + Duration(elapsed);
    }
    // With 1000 records the percent changes every tenth record, so most calls leave the screen
    // alone.
    if (percent != m_lastPercent || final) {
        if (final)
            plain = ProgrammingLine(done, total);
        m_output.ShowProgress(m_device, plain, percent, bar, final);
    }
    m_lastPercent = percent;
    // Events at most four times a second, and always the last one.
    const auto now = Clock::now();
    if (final || now - m_lastEvent >= std::chrono::milliseconds(250)) {
        m_lastEvent = now;
        m_output.Event(m_device, "progress", std::move(fields));
    }
}

void CDeviceReport::RequestSent(std::uint8_t command, int attempt, int tries, Clock::time_point at)
{
    // A repeat overwrites this, so an answer is timed from the latest send: sends at 1.000 s and
    // 2.000 s with an answer at 2.015 s give 15.0 ms. `at` comes from the caller, so a delay
    // before this call does not enter the figure.
    m_sendTime = at;
    if (!m_output.Options().verbose)
        return;
    char text[96];
    std::snprintf(text, sizeof text, "%s %s try %d of %d at %.3f s", attempt > 1 ? "Repeated" : "Sent",
                  CommandName(command), attempt, tries, std::chrono::duration<double>(at - m_runStart).count());
    m_output.Human(m_device, text);
    m_output.Event(m_device, "request",
                   {{"command", CommandName(command)}, {"state", attempt > 1 ? "repeated" : "sent"},
                    {"try", attempt}, {"tries", tries}});
}

bool CDeviceReport::WantsRequests() const
{
    return m_output.Options().verbose;
}

void CDeviceReport::RequestAnswered(std::uint8_t command, int attempt, Clock::time_point at)
{
    if (!m_output.Options().verbose)
        return;
    const double ms = std::chrono::duration<double, std::milli>(at - m_sendTime).count();
    char text[96];
    std::snprintf(text, sizeof text, "Answered %s try %d after %.1f ms", CommandName(command), attempt, ms);
    m_output.Human(m_device, text);
    m_output.Event(m_device, "request",
                   {{"command", CommandName(command)}, {"state", "answered"}, {"try", attempt}, {"ms", ms}});
}
