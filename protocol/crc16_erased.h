// A CRC-16 of the frame codec's polynomial (0x1021, no reflection, no final
// XOR) continued over a run of erased flash bytes (0xFF) in logarithmic
// time: an erased gap of 4 GiB costs microseconds instead of half a minute
// of byte walking. Whatever the start value (XMODEM's 0, CCITT-FALSE's
// 0xFFFF, any other), the register is simply carried on.
#pragma once
#include <cstdint>

namespace protocol {

// Crc16ContinueErased(crc, n) == Crc16Continue(crc, n bytes of 0xFF), for
// any count up to 2^33 - 1.
std::uint16_t Crc16ContinueErased(std::uint16_t crc, std::uint64_t count);

}  // namespace protocol
