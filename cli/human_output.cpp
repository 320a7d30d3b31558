/*
 * Writes log lines to a stream and turns the programming phase's record counts into progress text,
 * redrawn on a terminal and thinned out elsewhere.
 */
#include "cli/human_output.h"

#include "platform/console.h"

std::string ProgrammingLine(int done, int total)
{
    // Widened first, as done * 100 leaves a 32-bit int above about 21 million records.
    const int percent = total > 0 ? static_cast<int>(static_cast<long long>(done) * 100 / total) : 0;
    return "Programming: " + std::to_string(done) + "/" + std::to_string(total) + " records (" +
           std::to_string(percent) + "%)";
}

CHumanOutput::CHumanOutput(std::FILE* out) : m_out(out), m_interactive(platform::IsTerminal(out)) {}

void CHumanOutput::Line(const std::string& text)
{
    std::fprintf(m_out, "%s\n", text.c_str());
    std::fflush(m_out);
}

void CHumanOutput::Progress(Phase phase, int done, int total, std::uint64_t)
{
    if (phase != Phase::Program || total <= 0)
        return;
    const bool final = done >= total;
    const int percent = static_cast<int>(static_cast<long long>(done) * 100 / total);
    if (m_interactive) {
        std::fprintf(m_out, "\r%s%s", ProgrammingLine(done, total).c_str(), final ? "\n" : "");
        std::fflush(m_out);
    } else if (percent / 10 != m_lastPercent / 10 || (final && percent != m_lastPercent)) {
        Line(ProgrammingLine(done, total));
    }
    // The starting -1 divides to 0 just as 0 to 9 do, so off a terminal the first line comes at 10
    // % or above.
    m_lastPercent = percent;
}
