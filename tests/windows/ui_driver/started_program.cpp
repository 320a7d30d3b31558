#include "started_program.h"

#include <vector>

namespace uidriver {

bool CStartedProgram::Start(const std::wstring& command_line, std::string& error)
{
    // A job that ends its processes when its last handle closes: the
    // driver's, at its exit or when it is killed.
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!job || !::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        error = "no job object for the program";
        return false;
    }
    std::vector<wchar_t> line(command_line.begin(), command_line.end());
    line.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // No handles inherited: the program must not write into the driver's
    // answers, nor keep their pipe open after the driver has ended.
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                          &startup, &started)) {
        error = "the program did not start (error " + std::to_string(::GetLastError()) + ")";
        return false;
    }
    Handle thread(started.hThread);
    Handle process(started.hProcess);
    if (!::AssignProcessToJobObject(job.get(), process.get())) {
        ::TerminateProcess(process.get(), 1);
        error = "the program could not be put into the job";
        return false;
    }
    ::ResumeThread(thread.get());
    // A previous program (ended) is let go only now.
    m_process = std::move(process);
    m_job = std::move(job);
    m_id = started.dwProcessId;
    return true;
}

bool CStartedProgram::Running() const
{
    return m_process && ::WaitForSingleObject(m_process.get(), 0) == WAIT_TIMEOUT;
}

std::optional<DWORD> CStartedProgram::WaitExit(DWORD timeout_ms)
{
    if (!m_process || ::WaitForSingleObject(m_process.get(), timeout_ms) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    ::GetExitCodeProcess(m_process.get(), &code);
    return code;
}

}  // namespace uidriver
