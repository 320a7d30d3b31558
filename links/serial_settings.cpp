/*
 * Maps a baud rate to its termios constant and puts an open terminal into raw 8N1 mode at that
 * speed. The caller looks the rate up first and passes the constant on. Settings are read,
 * changed, written and read back, so success means the driver really took the ones compared at the
 * end.
 */
#include "links/serial_settings.h"

namespace links {

bool SpeedForBaud(std::uint32_t baud, speed_t& speed)
{
    struct Rate {
        std::uint32_t baud;
        speed_t speed;
    };
    static constexpr Rate kRates[] = {
        {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},
        {38400, B38400},   {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800},
        {500000, B500000}, {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {2000000, B2000000},
    };
    for (const Rate& rate : kRates) {
        if (rate.baud == baud) {
            speed = rate.speed;
            return true;
        }
    }
    // `speed` is left untouched here, so the caller must test the result before using it.
    return false;
}

bool ApplyRawSettings(int fd, speed_t speed)
{
    // Starting from the port's present state keeps every flag not named below, which a zeroed
    // struct would wipe.
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                          IXOFF | IXANY | INPCK);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // CRTSCTS is left alone: the driver's choice, as the port had it.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    // Reads are paced by poll(); a read returns at once with what is there.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0)
        return false;
    // From here on a failure leaves the port changed; nothing restores the earlier settings.
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        return false;
    // tcsetattr succeeds when any part was applied: read back what counts.
    termios applied{};
    if (::tcgetattr(fd, &applied) != 0)
        return false;
    constexpr tcflag_t kCflagMask = CSIZE | PARENB | CSTOPB;
    constexpr tcflag_t kLflagMask = ECHO | ICANON | ISIG | IEXTEN;
    constexpr tcflag_t kIflagMask = ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP;
    // Character size, parity and stop bits must equal the request: a driver that stayed at 7 data
    // bits differs under CSIZE and gives false.
    return (applied.c_cflag & kCflagMask) == (tio.c_cflag & kCflagMask) &&
           (applied.c_lflag & kLflagMask) == 0 && (applied.c_iflag & kIflagMask) == 0 &&
           (applied.c_oflag & OPOST) == 0 && ::cfgetospeed(&applied) == speed;
}

}  // namespace links
