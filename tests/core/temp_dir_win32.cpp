#include "tests/core/temp_dir.h"

#include "platform/utf8_path.h"

#include <windows.h>

#include <stdexcept>

namespace vexlo_test {

std::string TempDir::CreatePrivate()
{
    wchar_t base[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, base);
    if (length == 0 || length > MAX_PATH)
        throw std::runtime_error("no folder for temporary files");
    // A fresh name from the process id, the tick and a counter; a folder
    // that exists already (a name used before) is never reused. The folder
    // inherits the user's own temporary folder's access rights, which no
    // other user may enter.
    static LONG counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring path = std::wstring(base, length) + L"vexlo-test-" +
                                  std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(::GetTickCount64()) + L"-" +
                                  std::to_wstring(::InterlockedIncrement(&counter));
        if (::CreateDirectoryW(path.c_str(), nullptr))
            return platform::WideToUtf8(path);
        if (::GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    throw std::runtime_error("cannot create a temporary folder in " + platform::WideToUtf8(std::wstring(base, length)));
}

}  // namespace vexlo_test
