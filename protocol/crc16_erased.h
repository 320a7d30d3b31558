// A CRC-16 of the frame codec's polynomial (0x1021, no reflection, no final
// XOR) continued over a run of erased flash bytes (0xFF) in logarithmic
// time: an erased gap of 4 GiB costs microseconds instead of half a minute
// of byte walking. Whatever the start value (XMODEM's 0, CCITT-FALSE's
// 0xFFFF, any other), the register is simply carried on.
#pragma once
#include <cstddef>
#include <cstdint>

namespace protocol {

// Crc16ContinueErased(crc, n) == Crc16Continue(crc, n bytes of 0xFF), for
// any count up to 2^33 - 1.
std::uint16_t Crc16ContinueErased(std::uint16_t crc, std::uint64_t count);

// The CRC is affine in its start value: two CRCs of the same `count` bytes
// whose start values differ by `startDifference` (XOR) differ by
// Crc16StartDifference(startDifference, count), whatever the bytes. So one
// pass gives both known methods: CRC-16/CCITT-FALSE =
// CRC-16/XMODEM ^ Crc16StartDifference(0xFFFF, count). The difference is
// never 0 for a start difference other than 0 (the register's shift map
// is invertible), so the two methods never agree over the same bytes.
std::uint16_t Crc16StartDifference(std::uint16_t startDifference, std::uint64_t count);

// Crc16Continue with one table lookup per byte instead of two: for the
// megabytes of an image's own bytes (the frames keep the codec's own).
std::uint16_t Crc16ContinueBulk(std::uint16_t crc, const std::uint8_t* data, std::size_t length);

// The CRC-16 of A followed by B, from the CRC-16 (same start value) of A
// and the CRC-16/XMODEM of B: B's CRC started from A's register instead of 0.
inline std::uint16_t Crc16Concat(std::uint16_t crcA, std::uint16_t xmodemB, std::uint64_t lengthB)
{
    return static_cast<std::uint16_t>(xmodemB ^ Crc16StartDifference(crcA, lengthB));
}

// The start values of the two CRC-16 methods the loader knows.
constexpr std::uint16_t kXmodemStart = 0x0000;
constexpr std::uint16_t kCcittFalseStart = 0xFFFF;

// The CRC-16/CCITT-FALSE of `count` bytes from their CRC-16/XMODEM.
inline std::uint16_t CcittFalseFromXmodem(std::uint16_t xmodem, std::uint64_t count)
{
    return static_cast<std::uint16_t>(xmodem ^ Crc16StartDifference(kXmodemStart ^ kCcittFalseStart, count));
}

}  // namespace protocol
