#include "protocol/log_lines.h"

#include "platform/format.h"

namespace loglines {

std::uint8_t PayloadByte(const std::vector<std::uint8_t>& payload, std::size_t i)
{
    return i < payload.size() ? payload[i] : 0;
}

std::string BootVersionLine(const std::vector<std::uint8_t>& payload)
{
    return platform::FormatPositional("Bootloader Firmware Version: %1!d!.%2!d!",
                                      {PayloadByte(payload, 0), PayloadByte(payload, 1)});
}

std::vector<std::string> AppInfoLines(const std::vector<std::uint8_t>& p)
{
    const std::uint32_t build = static_cast<std::uint32_t>(PayloadByte(p, 4)) |
                                (static_cast<std::uint32_t>(PayloadByte(p, 5)) << 8) |
                                (static_cast<std::uint32_t>(PayloadByte(p, 6)) << 16) |
                                (static_cast<std::uint32_t>(PayloadByte(p, 7)) << 24);
    return {
        platform::FormatPositional("Device: Firmware Version present: %1!d!.%2!d!", {PayloadByte(p, 0), PayloadByte(p, 1)}),
        platform::FormatPositional("Device: Hardware Version present: %1!d!;%2!d!", {PayloadByte(p, 2), PayloadByte(p, 3)}),
        platform::FormatPrintf("Device: Build number present: %04X", build),
    };
}

std::uint16_t DeviceCrc(const std::vector<std::uint8_t>& payload)
{
    return static_cast<std::uint16_t>(PayloadByte(payload, 0) | (PayloadByte(payload, 1) << 8));
}

std::vector<std::string> ImageLines(const std::uint8_t version[4], std::uint32_t build)
{
    return {
        platform::FormatPositional("Firmware Version of hex file: %1!d!.%2!d!", {version[0], version[1]}),
        platform::FormatPrintf("Hardware Version of hex file: %d;%d", version[2], version[3]),
        platform::FormatPrintf("Build number of hex file: %04X", build),
    };
}

}  // namespace loglines
