#include "platform/file_open.h"

#include "platform/utf8_path.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace platform {

namespace {

// Hands a file handle to the C runtime as a stream; the stream then owns it.
std::FILE* StreamFromHandle(HANDLE handle, int flags, const char* mode, std::string& error)
{
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
    if (fd < 0) {
        ::CloseHandle(handle);
        error = "the C runtime took no more files";
        return nullptr;
    }
    std::FILE* file = ::_fdopen(fd, mode);
    if (!file) {
        ::_close(fd);
        error = "the C runtime took no more files";
    }
    return file;
}

}  // namespace

std::FILE* OpenForReading(const std::string& path)
{
    return ::_wfopen(Utf8ToWide(path).c_str(), L"rb");
}

std::FILE* OpenForWriting(const std::string& path)
{
    return ::_wfopen(Utf8ToWide(path).c_str(), L"wb");
}

std::FILE* OpenRegularFile(const std::string& path, std::string& error)
{
    const std::wstring wide = Utf8ToWide(path);
    // A folder is refused by name before it is opened (opening one needs a
    // flag of its own); a device (\\.\COM1, NUL, CON) is opened, then refused
    // by its type, without any read that could wait.
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = "it is a folder, not a file";
        return nullptr;
    }
    // Others may go on reading, writing, renaming or deleting the file: what
    // the loader sends is its own private copy.
    HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = SystemErrorText(::GetLastError());
        return nullptr;
    }
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        error = "it is not a regular file";
        return nullptr;
    }
    return StreamFromHandle(handle, _O_RDONLY | _O_BINARY, "rb", error);
}

std::FILE* OpenPrivateScratchFile(std::string& error)
{
    // The C runtime's tmpfile() creates its file in the root of the system
    // drive, where a user may not write. This one goes to the user's
    // temporary folder, is shared with no one and is deleted on close.
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) {
        error = "no temporary folder";
        return nullptr;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        wchar_t name[MAX_PATH + 1];
        if (::GetTempFileNameW(folder, L"vxl", 0, name) == 0) {
            error = SystemErrorText(::GetLastError());
            return nullptr;
        }
        // GetTempFileName made the file; it is opened again with nobody
        // sharing it and deletion on close. Should another program have
        // opened it in between, a new name is taken.
        HANDLE handle = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, TRUNCATE_EXISTING,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD why = ::GetLastError();
            ::DeleteFileW(name);
            if (why == ERROR_SHARING_VIOLATION)
                continue;
            error = SystemErrorText(why);
            return nullptr;
        }
        return StreamFromHandle(handle, _O_RDWR | _O_BINARY, "w+b", error);
    }
    error = "no free name in the temporary folder";
    return nullptr;
}

std::size_t ReadFileAt(std::FILE* file, std::uint64_t offset, void* out, std::size_t length)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE)
        return 0;
    std::size_t done = 0;
    while (done < length) {
        // A positioned read: the offset travels with the request, so readers
        // on other threads do not disturb each other.
        OVERLAPPED at{};
        const std::uint64_t where = offset + done;
        at.Offset = static_cast<DWORD>(where);
        at.OffsetHigh = static_cast<DWORD>(where >> 32);
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(length - done, 1u << 30));
        DWORD got = 0;
        if (!::ReadFile(handle, static_cast<char*>(out) + done, ask, &got, &at) || got == 0)
            break;
        done += got;
    }
    return done;
}

int GetCharUnlocked(std::FILE* file) { return _getc_nolock(file); }

}  // namespace platform
