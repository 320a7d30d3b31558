/*
 * Chooses a log line's tone by comparing it with two fixed lists of the protocol's log texts; a
 * line in neither list is Plain.
 */
#include "app/log_line_tone.h"

#include "protocol/log_lines.h"

#include <array>

LineTone ToneOf(std::string_view line)
{
    static constexpr std::array<std::string_view, 5> kSuccess = {
        loglines::kVerificationOk, loglines::kProgrammingCompleted, loglines::kFlashErased,
        loglines::kDeviceConnected, loglines::kHexLoaded};
    static constexpr std::array<std::string_view, 4> kFailure = {
        loglines::kVerificationFailed, loglines::kNoResponse, loglines::kHexLoadFailed,
        loglines::kDeviceDisconnected};
    // The whole line must match, so even one extra character at its end prevents a match.
    for (std::string_view text : kSuccess)
        if (line == text)
            return LineTone::Success;
    for (std::string_view text : kFailure)
        if (line == text)
            return LineTone::Failure;
    return LineTone::Plain;
}
