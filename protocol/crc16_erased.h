// CRC-16 over erased flash: continuing a CRC over a run of 0xFF bytes in
// logarithmic time, so that a range of up to 4 GiB with little written in
// it costs microseconds rather than half a minute of byte walking.
#pragma once
#include <cstdint>

namespace protocol {

// Continues `crc` (the register of Crc16Continue: CRC-16/XMODEM when it
// started at 0, CRC-16/CCITT-FALSE when it started at 0xFFFF) over `count`
// bytes of 0xFF, count < 2^33:
// Crc16ContinueErased(c, n) == Crc16Continue(c, n bytes of 0xFF, n).
std::uint16_t Crc16ContinueErased(std::uint16_t crc, std::uint64_t count);

}  // namespace protocol
