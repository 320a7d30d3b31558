// An independent reading of the bootloader's frames, for checking what the
// loader sends and for making answers a peer sends back: a bit-by-bit
// CRC-16/XMODEM, the stuffed frame of a body, and a strict unframing that
// refuses anything but one whole frame with a good CRC.
#pragma once
#include "tests/core/hex_writer.h"

#include <optional>
#include <vector>

namespace vexlo_test {

// CRC-16/XMODEM computed one bit at a time; from another start value
// (0xFFFF: CRC-16/CCITT-FALSE) with `start`.
std::uint16_t ReferenceCrc16(const Bytes& data, std::uint16_t start = 0);

// SOH, then the body followed by its CRC (low byte first) with every SOH,
// EOT and DLE preceded by DLE, then EOT. `body` is the command byte and payload.
Bytes MakeFrame(const Bytes& body);
Bytes MakeFrame(std::uint8_t command, const Bytes& payload = {});

// The body (command byte and payload, CRC removed) of `frame` when it is
// exactly one frame: SOH first, EOT last and nowhere else unescaped, no
// dangling DLE, at least 3 body bytes and a matching CRC.
std::optional<Bytes> Unframe(const Bytes& frame);

// Splits a programming payload into its records by their length bytes
// (5 + length bytes each). Nothing when the bytes don't end on a record boundary.
std::optional<std::vector<Bytes>> SplitRecords(const Bytes& payload);

}  // namespace vexlo_test
