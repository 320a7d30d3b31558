// Frame format of the bootloader protocol: SOH, the byte-stuffed body
// (command byte, payload, CRC-16/XMODEM low byte first), EOT. SOH, EOT and
// DLE inside the body are sent behind a DLE.
#pragma once
#include <cstddef>
#include <cstdint>

namespace protocol {

constexpr std::uint8_t SOH = 0x01;
constexpr std::uint8_t EOT = 0x04;
constexpr std::uint8_t DLE = 0x10;

// Size of the receive area and the highest store position plus one: a body
// of more than kRxLimit bytes wraps to position 0 and is not received intact.
constexpr std::size_t kRxBufferSize = 256;
constexpr std::uint16_t kRxLimit = 253;

// CRC-16/XMODEM (poly 0x1021, init 0, no reflection, no final XOR), computed
// a nibble at a time with a 16-entry table.
std::uint16_t Crc16(const std::uint8_t* data, std::uint32_t length);
// Continues a CRC-16 over more bytes: Crc16Continue(Crc16(a), b) == Crc16(a + b).
std::uint16_t Crc16Continue(std::uint16_t crc, const std::uint8_t* data, std::uint32_t length);

// Appends the CRC of request[0..length-1] at request[length], request[length+1]
// (low byte first) and writes the stuffed frame of those length + 2 bytes to
// `frame`. Returns the frame length. The caller guarantees room for
// 2 * (length + 2) + 2 bytes in `frame`.
std::uint16_t EncodeFrame(std::uint8_t* request, std::uint16_t length, std::uint8_t* frame);

// Writes the frame of a body that already carries its CRC: SOH, the body
// with SOH, EOT and DLE escaped, EOT. Returns the frame length. `frame` has
// room for 2 * bodyLength + 2 bytes.
std::uint16_t StuffFrame(const std::uint8_t* body, std::uint16_t bodyLength, std::uint8_t* frame);

// Feeds received bytes into a receive area: storing wraps to position 0 once
// `index` has reached `limit` (kRxLimit for the loader's 256-byte area). `index`
// is the next store position, `frameComplete` is raised when a body with a
// good CRC lies in the area, `dlePending` is the escape flag that survives
// from one call to the next. Stops taking bytes once a frame is complete;
// the caller clears frameComplete after handling the body. Returns how many
// bytes were taken: all of them, or those up to and including the EOT that
// completed a frame, so a caller that drops that frame can go on with the
// bytes behind it.
std::uint16_t DecodeInto(std::uint8_t* rxBuffer, std::uint16_t limit, std::uint16_t& index, bool& frameComplete, bool& dlePending,
                const std::uint8_t* data, std::uint16_t count);

}  // namespace protocol
