/*
 * Carries gadget steps out on the file system and keeps a list of what they created, so that it
 * can all be taken down again. Make feeds the steps to Apply, which makes folders and links itself
 * and passes attribute values to Write. Whatever comes into being on the way is pushed on m_made.
 * Remove empties that list from the back, and both a failed Make and the destructor end there.
 */
#include "sim/gadget_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace sim {
namespace {

// `error` is passed by value, so calls made while the text is built can't change the reason
// reported.
std::string Failure(const char* what, const std::string& path, int error)
{
    return std::string("cannot ") + what + " " + path + ": " + std::strerror(error);
}

}  // namespace

CGadgetFolder::~CGadgetFolder()
{
    std::string error;
    // A destructor can't return the failure, so it goes to stderr. After an earlier Remove the
    // list is empty and this does nothing.
    if (!Remove(error))
        std::cerr << "vexlo-sim: " << error << "\n";
}

bool CGadgetFolder::Make(const std::vector<GadgetStep>& steps, std::string& error)
{
    for (const GadgetStep& step : steps) {
        if (!Apply(step, error)) {
            // Collected apart, so the step that failed stays first in the message and the
            // removal's troubles follow it.
            std::string removeError;
            if (!Remove(removeError))
                error += "; " + removeError;
            return false;
        }
    }
    return true;
}

bool CGadgetFolder::Apply(const GadgetStep& step, std::string& error)
{
    const std::string path = Path(step.path);
    switch (step.kind) {
    case GadgetStep::Kind::MakeFolder: {
        if (::mkdir(path.c_str(), 0755) == 0) {
            m_made.push_back({Made::Kind::Folder, path});
            return true;
        }
        // The gadget's own folder must be new (checked before anything is
        // made); the folders inside it may have come with it.
        if (errno == EEXIST && step.path.find('/') != std::string::npos)
            return true;
        // Saved at once: building the message may change errno before the ENOENT test below.
        const int failure = errno;
        error = Failure("make", path, failure);
        // configfs refuses a function whose module is not loaded as a folder it cannot find.
        if (failure == ENOENT && step.path.find("/functions/") != std::string::npos)
            error += " (is the function's module, usb_f_hid or usb_f_acm, loaded?)";
        return false;
    }
    case GadgetStep::Kind::Write:
        return Write(step.path, step.content, error);
    case GadgetStep::Kind::Link:
        // `content` is the link's target and `path` its new name; both are relative to the
        // usb_gadget folder, so both go through Path.
        if (::symlink(Path(step.content).c_str(), path.c_str()) != 0) {
            error = Failure("link", path, errno);
            return false;
        }
        m_made.push_back({Made::Kind::Link, path});
        return true;
    }
    return false;
}

bool CGadgetFolder::Write(const std::string& relative, const std::string& content, std::string& error)
{
    const std::string path = Path(relative);
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        // Not an attribute the kernel made: a file of a scratch tree.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // Noted before the write, so a file whose write then fails is still removed.
        if (fd >= 0)
            m_made.push_back({Made::Kind::File, path});
    }
    if (fd < 0) {
        error = Failure("write", path, errno);
        return false;
    }
    const ssize_t written = ::write(fd, content.data(), content.size());
    // A short write is an error (EIO) and the rest isn't sent, since a second write would count as
    // a new value.
    int failure = written < 0 ? errno : written != static_cast<ssize_t>(content.size()) ? EIO : 0;
    // configfs may refuse a value only when the file is closed.
    if (::close(fd) != 0 && failure == 0)
        failure = errno;
    if (failure != 0) {
        error = Failure("write", path, failure);
        return false;
    }
    return true;
}

std::string CGadgetFolder::Read(const std::string& relative) const
{
    const int fd = ::open(Path(relative).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    // A failed read gives n = -1, which becomes an empty text.
    std::string text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0'))
        text.pop_back();
    return text;
}

bool CGadgetFolder::Remove(std::string& error)
{
    bool clean = true;
    while (!m_made.empty()) {
        // Taken off the list before the attempt: each entry is tried once, so a failure can't keep
        // the loop running.
        const Made made = m_made.back();
        m_made.pop_back();
        const bool removed = made.kind == Made::Kind::Folder ? ::rmdir(made.path.c_str()) == 0
                                                             : ::unlink(made.path.c_str()) == 0;
        // Something already gone (ENOENT) counts as removed.
        if (!removed && errno != ENOENT) {
            error += std::string(clean ? "" : "; ") + Failure("remove", made.path, errno);
            clean = false;
        }
    }
    return clean;
}

}  // namespace sim
