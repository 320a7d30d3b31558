#include "cli/result_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string HostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

}  // namespace

bool AppendResultLog(const std::string& path, const DeviceResult& result, const JobPlan& plan, std::string& error)
{
    const nlohmann::json record = {
        {"schema", COutput::kSchemaVersion},
        {"time_utc", UtcTimestamp()},
        {"host", HostName()},
        {"device", result.target.label},
        {"device_path", result.target.link.kind == LINK_USB ? result.target.link.usbPath
                                                            : result.target.link.serialDevice},
        {"device_serial", result.target.usbSerial},
        {"image", plan.image ? plan.image->name : ""},
        {"image_path", plan.image ? plan.image->path : ""},
        {"image_sha256", plan.image ? plan.image->sha256 : ""},
        {"versions_before", VersionsJson(result.before)},
        {"versions_after", VersionsJson(result.after)},
        {"result", ResultWord(plan.operation, result)},
        {"status", result.status},
        {"failure", result.failure},
        {"seconds", result.seconds},
    };
    const std::string line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // Appended in one write under the file's lock: stations sharing a log
    // never interleave their lines.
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
