#include "links/serial_link.h"

#include "links/serial_settings.h"
#include "links/serial_messages.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// The group that owns the device node, whose members may open it
// (dialout for the usual serial ports); empty when unknown.
std::string GroupOwning(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return {};
    const group* g = ::getgrgid(info.st_gid);
    return g && g->gr_name ? g->gr_name : std::string();
}

// Why `path` could not be opened, for a person who can do something about it.
std::string OpenFailureText(const std::string& path, int error)
{
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return path + ": no such port (is the device plugged in, and is this its name?)";
    case EACCES:
    case EPERM: {
        const std::string group = GroupOwning(path);
        if (group.empty() || group == "root")
            return path + ": permission denied";
        return path + ": permission denied; members of the group '" + group + "' may open it (sudo usermod -aG " +
               group + " $USER, then log in again)";
    }
    case EBUSY:
    case EWOULDBLOCK:
        return path + ": in use by another program";
    default:
        return path + ": " + std::strerror(error);
    }
}

// Errors that say the terminal is gone: hung up (a USB adapter pulled out,
// the other end of a pseudo-terminal closed), or no device behind it.
bool IsGoneError(int error)
{
    return error == EIO || error == ENXIO || error == ENODEV;
}

}  // namespace

std::string CSerialLink::PortDevicePath(int comPortIndex)
{
    return "/dev/ttyS" + std::to_string(comPortIndex);
}

bool CSerialLink::IsSupportedBaud(std::uint32_t baudRate)
{
    speed_t speed{};
    return links::SpeedForBaud(baudRate, speed);
}

void CSerialLink::OpenDevice(const std::string& path, std::uint32_t baud)
{
    // Non-blocking, so that neither the open (modem lines) nor a read or a
    // write can hang; the waits are bounded by poll().
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        m_openFailure = OpenFailureText(path, errno);
        links::ShowSerialMessage(links::kSerialNotOpenText);
        return;
    }
    if (!::isatty(fd)) {
        ::close(fd);
        m_openFailure = path + ": not a serial port";
        links::ShowSerialMessage(links::kSerialSettingsText);
        return;
    }
    // No sharing: the lock refuses every other program that locks the port
    // (root included, which TIOCEXCL lets through); TIOCEXCL refuses any
    // other open by an unprivileged program.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        m_openFailure = OpenFailureText(path, error);
        links::ShowSerialMessage(links::kSerialNotOpenText);
        return;
    }
    speed_t speed{};
    if (!links::SpeedForBaud(baud, speed) || !links::ApplyRawSettings(fd, speed)) {
        ::close(fd);
        links::ShowSerialMessage(links::kSerialSettingsText);
        return;
    }
    ::ioctl(fd, TIOCEXCL);
    // Raise RTS while the port is open. A pseudo-terminal has no modem
    // lines and refuses; that is no reason to fail.
    int rts = TIOCM_RTS;
    ::ioctl(fd, TIOCMBIS, &rts);
    m_handle = fd + 1;
}

void CSerialLink::Close()
{
    m_gone = false;
    if (m_handle == 0)
        return;
    // The exclusive flag belongs to the terminal, not to this descriptor:
    // drop it, or the port stays closed to others after we let it go.
    ::ioctl(Fd(), TIOCNXCL);
    ::close(Fd());
    m_handle = 0;
}

std::uint16_t CSerialLink::Read(std::uint8_t* buffer, std::uint32_t size)
{
    m_bytesRead = 0;
    if (m_handle == 0 || size == 0)
        return 0;
    if (m_gone)
        return WaitGone();
    pollfd pfd{Fd(), POLLIN, 0};
    if (::poll(&pfd, 1, kReadWaitMs) <= 0)
        return 0;
    // The port is local (CLOCAL): a hang-up is the line itself going away,
    // never a modem's carrier.
    if ((pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        m_gone = true;
        return 0;
    }
    if ((pfd.revents & POLLIN) == 0)
        return 0;
    const std::size_t ask = std::min<std::uint32_t>(size, 0xFFFF);
    const ssize_t n = ::read(Fd(), buffer, ask);
    if (n < 0 && IsGoneError(errno))
        m_gone = true;
    if (n <= 0)
        return 0;
    m_bytesRead = static_cast<std::uint32_t>(n);
    return static_cast<std::uint16_t>(m_bytesRead);
}

void CSerialLink::DiscardInput()
{
    if (m_handle == 0)
        return;
    // The port is non-blocking: read what is there, a bounded amount.
    std::uint8_t scrap[256];
    for (int i = 0; i < 64; ++i)
        if (::read(Fd(), scrap, sizeof scrap) <= 0)
            break;
}

bool CSerialLink::Write(const std::uint8_t* data, std::uint32_t length)
{
    if (m_handle == 0 || m_gone)
        return false;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(length + kWriteGraceMs);
    std::uint32_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(Fd(), data + done, length - done);
        if (n > 0) {
            done += static_cast<std::uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            if (IsGoneError(errno))
                m_gone = true;
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd pfd{Fd(), POLLOUT, 0};
        ::poll(&pfd, 1, static_cast<int>(left));
    }
    return true;
}
