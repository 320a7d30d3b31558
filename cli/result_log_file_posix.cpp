#include "cli/result_log_file.h"

#include <fcntl.h>
#include <sys/file.h>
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

bool AppendLineLocked(const std::string& path, const std::string& line, std::string& error)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot open the result log " + path + ": " + std::strerror(errno);
        return false;
    }
    ::flock(fd, LOCK_EX);
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (!written)
        error = "cannot write the result log " + path + ": " + std::strerror(errno);
    ::close(fd);
    return written;
}
