#include "platform/file_replace.h"

#include "platform/utf8_path.h"

#include <windows.h>

#include <string>

namespace platform {

namespace {

// The folder part of `path` with its last separator ("" for a bare name).
std::wstring FolderOf(const std::wstring& path)
{
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::string LastErrorText()
{
    return SystemErrorText(::GetLastError());
}

}  // namespace

bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string& error)
{
    const std::wstring target = Utf8ToWide(path);
    // A name of its own in the target's folder, made with CREATE_NEW so an
    // existing file is never taken over; the next number when one is there.
    std::wstring temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = FolderOf(target) + L".vexlo-save-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                    std::to_wstring(::GetTickCount() + attempt);
        file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
        if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) {
            error = LastErrorText();
            return false;
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        error = LastErrorText();
        return false;
    }
    bool written = true;
    std::size_t done = 0;
    while (written && done < bytes.size()) {
        const std::size_t chunk = bytes.size() - done < 0x40000000u ? bytes.size() - done : 0x40000000u;
        DWORD n = 0;
        written = ::WriteFile(file, bytes.data() + done, static_cast<DWORD>(chunk), &n, nullptr) != 0;
        done += n;
    }
    written = written && ::FlushFileBuffers(file) != 0;
    const std::string writeError = written ? std::string() : LastErrorText();
    ::CloseHandle(file);
    if (!written) {
        error = writeError;
        ::DeleteFileW(temporary.c_str());
        return false;
    }
    if (!::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = LastErrorText();
        ::DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace platform
