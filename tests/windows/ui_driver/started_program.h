// The program under test, when the driver starts it: its windows are the
// only ones the driver looks for (tests running side by side in one Wine
// prefix share one desktop, and their windows have the same captions), and
// it ends with the driver, also when a test fails half-way.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace uidriver {

class CStartedProgram {
public:
    // Starts `command_line` (the program's path first, quoted as Windows
    // quotes it). False with `error` set when it did not start.
    bool Start(const std::wstring& command_line, std::string& error);

    bool Started() const { return m_process != nullptr; }
    bool Running() const;
    DWORD Id() const { return m_id; }

    // The exit code once the program has ended within timeout_ms.
    std::optional<DWORD> WaitExit(DWORD timeout_ms);

private:
    struct HandleCloser {
        void operator()(HANDLE handle) const { ::CloseHandle(handle); }
    };
    using Handle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

    // Declared first, so destroyed last: closing the job ends the program.
    Handle m_job;
    Handle m_process;
    DWORD m_id = 0;
};

}  // namespace uidriver
