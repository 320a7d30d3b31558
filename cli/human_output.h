// The plain receiver of a session's events: its log lines on a stream, and
// the programming progress as "Programming: N/M records (P%)" lines, every
// 10 % (or redrawn in place on a terminal). Used where one session writes
// to one stream: the session tests and simple callers.
#pragma once
#include "cli/session_events.h"

#include <cstdio>

class CHumanOutput final : public ISessionEvents {
public:
    explicit CHumanOutput(std::FILE* out);

    void Line(const std::string& text) override;
    void PhaseStarted(Phase) override {}
    void PhaseEnded(Phase, int) override {}
    void Progress(Phase phase, int done, int total, std::uint64_t bytesDone) override;
    void RequestSent(std::uint8_t, int, int, std::chrono::steady_clock::time_point) override {}
    void RequestAnswered(std::uint8_t, int, std::chrono::steady_clock::time_point) override {}
    bool WantsRequests() const override { return false; }

private:
    std::FILE* m_out;
    bool m_interactive;
    int m_lastPercent = -1;
};

// "Programming: N/M records (P%)", the progress line of the programming run.
std::string ProgrammingLine(int done, int total);
