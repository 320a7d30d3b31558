/*
 * Turns a request into a byte-stuffed frame and rebuilds bodies from received bytes. Sending
 * appends the CRC to the plain bytes before stuffing, so receiving undoes the stuffing first and
 * checks the CRC over what it stored. The decoder's state lives in the caller's variables, so a
 * frame may arrive split over several calls.
 */
#include "protocol/frame_codec.h"

namespace protocol {
namespace {

constexpr std::uint16_t kCrcTable[16] = {
    0x0000, 0x1021, 0x2042, 0x3063, 0x4084, 0x50A5, 0x60C6, 0x70E7,
    0x8108, 0x9129, 0xA14A, 0xB16B, 0xC18C, 0xD1AD, 0xE1CE, 0xF1EF,
};

bool NeedsEscape(std::uint8_t b)
{
    return b == SOH || b == EOT || b == DLE;
}

}  // namespace

std::uint16_t Crc16(const std::uint8_t* data, std::uint32_t length)
{
    return Crc16Continue(0, data, length);
}

std::uint16_t Crc16Continue(std::uint16_t crc, const std::uint8_t* data, std::uint32_t length)
{
    for (std::uint32_t i = 0; i < length; ++i) {
        const std::uint8_t b = data[i];
        // The register's top nibble and the next data nibble, high one first, pick the table
        // entry. From 0, byte 0x31 picks entry 3 (0x3063), then 3 ^ 1 = entry 2: 0x0630 ^ 0x2042 =
        // 0x2672.
        unsigned index = ((crc >> 12) ^ (b >> 4)) & 0x0F;
        crc = static_cast<std::uint16_t>((crc << 4) ^ kCrcTable[index]);
        index = ((crc >> 12) ^ (b & 0x0F)) & 0x0F;
        crc = static_cast<std::uint16_t>((crc << 4) ^ kCrcTable[index]);
    }
    return crc;
}

std::uint16_t StuffFrame(const std::uint8_t* body, std::uint16_t bodyLength, std::uint8_t* frame)
{
    std::uint16_t n = 0;
    frame[n++] = SOH;
    for (std::uint16_t i = 0; i < bodyLength; ++i) {
        if (NeedsEscape(body[i]))
            frame[n++] = DLE;
        frame[n++] = body[i];
    }
    frame[n++] = EOT;
    return n;
}

std::uint16_t EncodeFrame(std::uint8_t* request, std::uint16_t length, std::uint8_t* frame)
{
    const std::uint16_t crc = Crc16(request, length);
    // Written in place, so `request` needs room for two bytes past `length`.
    request[length] = static_cast<std::uint8_t>(crc & 0xFF);
    request[length + 1] = static_cast<std::uint8_t>(crc >> 8);
    return StuffFrame(request, static_cast<std::uint16_t>(length + 2), frame);
}

std::uint16_t DecodeInto(std::uint8_t* rxBuffer, std::uint16_t limit, std::uint16_t& index, bool& frameComplete,
                         bool& dlePending, const std::uint8_t* data, std::uint16_t count)
{
    for (std::uint16_t i = 0; i < count; ++i) {
        if (frameComplete)
            return i;
        if (index >= limit)
            index = 0;
        const std::uint8_t b = data[i];
        if (!dlePending && b == SOH) {
            index = 0;
        } else if (!dlePending && b == EOT) {
            const std::uint16_t k = index;
            // Keeps k - 2 from going below zero.
            if (k >= 2) {
                const std::uint16_t crc = Crc16(rxBuffer, k - 2u);
                const std::uint16_t got = static_cast<std::uint16_t>(rxBuffer[k - 2] | (rxBuffer[k - 1] << 8));
                // A body of two zero bytes passes the CRC, as the CRC of nothing is 0, but it
                // carries no command byte and is not reported.
                if (crc == got && k > 2)
                    frameComplete = true;
            }
        } else if (!dlePending && b == DLE) {
            dlePending = true;
        } else {
            rxBuffer[index++] = b;
            dlePending = false;
        }
    }
    return count;
}

}  // namespace protocol
