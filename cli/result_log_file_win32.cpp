#include "cli/result_log_file.h"

#include "platform/utf8_path.h"

#include <windows.h>

std::string ThisHostName()
{
    wchar_t name[256] = {};
    DWORD length = 256;
    if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &length))
        return {};
    return platform::WideToUtf8(std::wstring(name, length));
}

bool AppendLineLocked(const std::string& path, const std::string& line, std::string& error)
{
    // Others may read the log and append to it while it is open; the lock
    // below orders the appenders.
    const HANDLE file = ::CreateFileW(platform::Utf8ToWide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot open the result log " + path + ": " + platform::SystemErrorText(::GetLastError());
        return false;
    }
    // The whole file and everything after its end, exclusively, waiting for
    // a station that holds it. The end is looked up under the lock: another
    // station may have appended while this one waited.
    OVERLAPPED whole{};
    bool written = false;
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        error = "cannot lock the result log " + path + ": " + platform::SystemErrorText(::GetLastError());
    } else {
        LARGE_INTEGER end{};
        DWORD done = 0;
        written = ::SetFilePointerEx(file, LARGE_INTEGER{}, &end, FILE_END) &&
                  ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &done, nullptr) &&
                  done == line.size();
        if (!written)
            error = "cannot write the result log " + path + ": " + platform::SystemErrorText(::GetLastError());
        ::UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
    }
    ::CloseHandle(file);
    return written;
}

bool CheckLogTarget(const std::string& path, std::string& error)
{
    // A folder cannot be opened as a file; a pipe or a device opens, and is
    // told apart by its type.
    const HANDLE file = ::CreateFileW(platform::Utf8ToWide(path).c_str(), FILE_APPEND_DATA,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD why = ::GetLastError();
        const DWORD attributes = ::GetFileAttributesW(platform::Utf8ToWide(path).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            error = path + " is a folder: the result log must be a regular file";
        else
            error = path + ": " + platform::SystemErrorText(why);
        return false;
    }
    const DWORD type = ::GetFileType(file);
    ::CloseHandle(file);
    if (type != FILE_TYPE_DISK) {
        error = path + (type == FILE_TYPE_PIPE ? " is a pipe" : " is a device") +
                ": the result log must be a regular file";
        return false;
    }
    return true;
}
