/*
 * Builds and takes apart stuffed frames for the tests. MakeFrame and Unframe mirror each other and
 * share ReferenceCrc16 and the three control bytes, so a framed body of at least one byte comes
 * back unchanged. SplitRecords cuts a payload, already without its command byte, into records.
 */
#include "tests/core/frame_check.h"

namespace vexlo_test {
namespace {

constexpr std::uint8_t kSoh = 0x01;
constexpr std::uint8_t kEot = 0x04;
constexpr std::uint8_t kDle = 0x10;

}  // namespace

std::uint16_t ReferenceCrc16(const Bytes& data, std::uint16_t start)
{
    std::uint16_t crc = start;
    for (std::uint8_t b : data) {
        // The byte enters at the top because the register shifts left. The single byte 0x02 with
        // start 0 gives 0x2042.
        crc ^= static_cast<std::uint16_t>(b << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

Bytes MakeFrame(const Bytes& body)
{
    Bytes withCrc = body;
    const std::uint16_t crc = ReferenceCrc16(body);
    withCrc.push_back(static_cast<std::uint8_t>(crc));
    withCrc.push_back(static_cast<std::uint8_t>(crc >> 8));
    Bytes frame{kSoh};
    for (std::uint8_t b : withCrc) {
        // The CRC bytes are escaped as well: body 01 has CRC 0x1021 and becomes 01 10 01 21 10 10
        // 04.
        if (b == kSoh || b == kEot || b == kDle)
            frame.push_back(kDle);
        frame.push_back(b);
    }
    frame.push_back(kEot);
    return frame;
}

Bytes MakeFrame(std::uint8_t command, const Bytes& payload)
{
    Bytes body{command};
    body.insert(body.end(), payload.begin(), payload.end());
    return MakeFrame(body);
}

std::optional<Bytes> Unframe(const Bytes& frame)
{
    if (frame.size() < 2 || frame.front() != kSoh || frame.back() != kEot)
        return std::nullopt;
    Bytes body;
    bool escaped = false;
    for (std::size_t i = 1; i + 1 < frame.size(); ++i) {
        const std::uint8_t b = frame[i];
        // Must come before the control byte tests, or an escaped 01, 04 or 10 would be taken as a
        // control byte.
        if (escaped) {
            body.push_back(b);
            escaped = false;
        } else if (b == kDle) {
            escaped = true;
        } else if (b == kSoh || b == kEot) {
            return std::nullopt;  // unescaped control byte inside the frame
        } else {
            body.push_back(b);
        }
    }
    // An escape still pending here means the closing EOT was itself escaped, as in 01 02 10 04.
    if (escaped || body.size() < 3)
        return std::nullopt;
    const std::uint16_t got = static_cast<std::uint16_t>(body[body.size() - 2] | (body[body.size() - 1] << 8));
    body.resize(body.size() - 2);
    if (ReferenceCrc16(body) != got)
        return std::nullopt;
    return body;
}

std::optional<std::vector<Bytes>> SplitRecords(const Bytes& payload)
{
    std::vector<Bytes> records;
    std::size_t at = 0;
    while (at < payload.size()) {
        // A length byte of 4 gives 9 bytes. The size is at least 5, so the loop always moves on.
        const std::size_t size = 5u + payload[at];
        if (at + size > payload.size())
            return std::nullopt;
        records.emplace_back(payload.begin() + static_cast<std::ptrdiff_t>(at),
                             payload.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    }
    return records;
}

}  // namespace vexlo_test
