#include "cli/result_log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::string ThisHostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

namespace {

// The log opened for appending, made when missing, without waiting (a FIFO
// without a reader fails at once instead of blocking); -1 with the reason
// when it is no regular file or cannot be opened.
int OpenLog(const std::string& path, std::string& error)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int why = errno;
        struct stat info {};
        if (why == ENXIO || (::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)))
            error = path + " is a FIFO: the result log must be a regular file";
        else if (why == EISDIR)
            error = path + " is a folder: the result log must be a regular file";
        else
            error = path + ": " + std::strerror(why);
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        const char* kind = S_ISFIFO(info.st_mode) ? " is a FIFO" : S_ISDIR(info.st_mode) ? " is a folder" : " is a device";
        error = path + kind + ": the result log must be a regular file";
        return -1;
    }
    return fd;
}

}  // namespace

bool CheckLogTarget(const std::string& path, std::string& error)
{
    const int fd = OpenLog(path, error);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool AppendLineLocked(const std::string& path, const std::string& line, std::string& error)
{
    std::string why;
    const int fd = OpenLog(path, why);
    if (fd < 0) {
        error = "cannot open the result log " + why;
        return false;
    }
    ::flock(fd, LOCK_EX);
    // A full disk or a size limit can take part of the line: each short
    // write is followed by the rest, and a failure is a failure.
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = "cannot write the result log " + path + ": " + std::strerror(n < 0 ? errno : EIO);
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return done == line.size();
}
