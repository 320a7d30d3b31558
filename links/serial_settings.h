// Line settings of the serial link on a POSIX terminal device.
#pragma once
#include <cstdint>
#include <termios.h>

namespace links {

// The termios speed constant for a rate in baud; false for a rate the
// terminal interface has no constant for.
bool SpeedForBaud(std::uint32_t baud, speed_t& speed);

// Puts the port into raw binary mode at `speed`: 8 data bits, no parity, one
// stop bit, receiver on, modem status lines ignored; no echo, no line
// editing, no CR/LF translation, no XON/XOFF. Hardware flow control stays as
// the driver had it. False when the device is not a terminal or refuses the
// settings.
bool ApplyRawSettings(int fd, speed_t speed);

}  // namespace links
