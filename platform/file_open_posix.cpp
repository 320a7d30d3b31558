/*
 * Opens files through stdio and reads them by position on POSIX systems. OpenRegularFile checks an
 * open descriptor before wrapping it in a stream, so a failure on the way closes the descriptor
 * here, while after success fclose does. ReadFileAt works on the descriptor beneath the stream.
 */
#include "platform/file_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

std::FILE* OpenForReading(const std::string& path)
{
    return std::fopen(path.c_str(), "rb");
}

std::FILE* OpenForWriting(const std::string& path)
{
    return std::fopen(path.c_str(), "wb");
}

std::FILE* OpenRegularFile(const std::string& path, std::string& error)
{
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    // Asking the descriptor, not the path, means the file judged is the one later read, even if
    // the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? "it is a folder, not a file" : "it is not a regular file";
        ::close(fd);
        return nullptr;
    }
    // Non-blocking mode was needed only for the open; the stream gets the flag cleared.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        error = std::strerror(errno);
        ::close(fd);
    }
    return file;
}

std::FILE* OpenPrivateScratchFile(std::string& error)
{
    // Created unlinked in the temporary folder: no name to reach it by.
    std::FILE* file = std::tmpfile();
    if (!file)
        error = std::strerror(errno);
    return file;
}

std::size_t ReadFileAt(std::FILE* file, std::uint64_t offset, void* out, std::size_t length)
{
    const int fd = ::fileno(file);
    std::size_t done = 0;
    // pread may return less than asked: with 100 bytes wanted at offset 50 and 60 read, the next
    // round asks for 40 at 110.
    while (done < length) {
        const ssize_t n = ::pread(fd, static_cast<char*>(out) + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

int GetCharUnlocked(std::FILE* file) { return getc_unlocked(file); }

}  // namespace platform
