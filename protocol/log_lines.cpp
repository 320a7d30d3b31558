/*
 * Builds the texts that describe a device's answers, a loaded image and how the two compare. The
 * functions return strings and keep no state; showing them is up to the caller. Answer payloads
 * are read through one bounds-checked accessor, and device and image identities share one format,
 * so they can be compared by eye.
 */
#include "protocol/log_lines.h"

#include "platform/format.h"
#include "platform/path_text.h"

namespace loglines {

// A byte past the end reads as 0, so a short or empty payload still gives a line. The result does
// not tell a missing byte from a sent 0; where that matters, the size must be tested as well.
std::uint8_t PayloadByte(const std::vector<std::uint8_t>& payload, std::size_t i)
{
    return i < payload.size() ? payload[i] : 0;
}

namespace {

// The build number of a CMD_APP_INFO answer: payload bytes 4 to 7, low first.
std::uint32_t AppBuild(const std::vector<std::uint8_t>& p)
{
    // Each byte is widened before its shift, so a high top byte does not run into the sign bit of
    // an int. Bytes 34 12 00 00 give 0x1234.
    return static_cast<std::uint32_t>(PayloadByte(p, 4)) | (static_cast<std::uint32_t>(PayloadByte(p, 5)) << 8) |
           (static_cast<std::uint32_t>(PayloadByte(p, 6)) << 16) | (static_cast<std::uint32_t>(PayloadByte(p, 7)) << 24);
}

}  // namespace

std::string BootVersionLine(const std::vector<std::uint8_t>& payload)
{
    return platform::FormatPositional("Bootloader Firmware Version: %1!d!.%2!d!",
                                      {PayloadByte(payload, 0), PayloadByte(payload, 1)});
}

std::vector<std::string> AppInfoLines(const std::vector<std::uint8_t>& p)
{
    const std::uint32_t build = AppBuild(p);
    // %04X sets a minimum width: build 0x2A shows as 002A, while 0x12345 keeps its five digits.
    return {
        platform::FormatPositional("Device: Firmware Version present: %1!d!.%2!d!", {PayloadByte(p, 0), PayloadByte(p, 1)}),
        platform::FormatPositional("Device: Hardware Version present: %1!d!;%2!d!", {PayloadByte(p, 2), PayloadByte(p, 3)}),
        platform::FormatPrintf("Device: Build number present: %04X", build),
    };
}

std::uint16_t DeviceCrc(const std::vector<std::uint8_t>& payload)
{
    // Low byte first, as in the frames: payload 72 26 gives 0x2672. An empty payload gives 0,
    // which is also a possible CRC, so the caller has to rule out a short answer itself.
    return static_cast<std::uint16_t>(PayloadByte(payload, 0) | (PayloadByte(payload, 1) << 8));
}

std::string HexFileLine(const std::string& fullPath)
{
    // The system's own separators: '/' on Linux, '\\' and '/' on Windows.
    const std::string name = platform::PathToUtf8(platform::PathFromUtf8(fullPath).filename());
    return "Hex file: " + name + " (" + fullPath + ")";
}

std::string CannotVerifyLine(const std::string& operation, bool imageLoaded)
{
    // The missing image is tested first, as the CRC record can only be missed in a loaded file.
    // The second text is returned without looking for a record: the caller has already found that
    // there is none.
    if (!imageLoaded)
        return operation + " needs a hex file: " + kNoImageLoaded;
    return operation + " needs a hex file with a CRC record: nothing was sent";
}

namespace {

std::string IdentityText(std::uint8_t fwMajor, std::uint8_t fwMinor, std::uint8_t hwMajor, std::uint8_t hwMinor,
                         std::uint32_t build)
{
    return platform::FormatPrintf("firmware %u.%u, hardware %u;%u, build %04X", fwMajor, fwMinor, hwMajor, hwMinor,
                                  build);
}

}  // namespace

std::string DeviceIdentityText(const std::vector<std::uint8_t>& p)
{
    // Payload 01 02 03 04 34 12 00 00 reads "firmware 1.2, hardware 3;4, build 1234".
    return IdentityText(PayloadByte(p, 0), PayloadByte(p, 1), PayloadByte(p, 2), PayloadByte(p, 3), AppBuild(p));
}

std::string ImageIdentityText(const std::uint8_t imageVersion[4], std::uint32_t imageBuild)
{
    return IdentityText(imageVersion[0], imageVersion[1], imageVersion[2], imageVersion[3], imageBuild);
}

// Returns an empty string when the identities agree, so the caller tests for that before showing
// the line. The size test matters because missing bytes read as 0: a 7-byte answer would otherwise
// match any image whose build has a zero top byte.
std::string VersionMismatchLine(const std::vector<std::uint8_t>& p, const std::uint8_t imageVersion[4],
                                std::uint32_t imageBuild)
{
    const std::uint32_t build = AppBuild(p);
    // A short answer does not carry the whole identity: it cannot match.
    const bool same = p.size() >= 8 && PayloadByte(p, 0) == imageVersion[0] && PayloadByte(p, 1) == imageVersion[1] &&
                      PayloadByte(p, 2) == imageVersion[2] && PayloadByte(p, 3) == imageVersion[3] &&
                      build == imageBuild;
    if (same)
        return "";
    return "Version check: the device reports " +
           IdentityText(PayloadByte(p, 0), PayloadByte(p, 1), PayloadByte(p, 2), PayloadByte(p, 3), build) +
           ", the hex file has " +
           IdentityText(imageVersion[0], imageVersion[1], imageVersion[2], imageVersion[3], imageBuild);
}

// The CRCs are only printed, not compared. The text holds for an image that has a CRC record and
// whose method came out as CrcMethod::Unknown.
std::string UnknownCrcMethodLine(std::uint16_t expectedCrc, std::uint16_t xmodemCrc, std::uint16_t ccittCrc)
{
    return platform::FormatPrintf("The hex file's CRC record (0x%04X) matches neither CRC-16/XMODEM (0x%04X) nor "
                                  "CRC-16/CCITT-FALSE (0x%04X) over its bytes: only the CRC record's range can be "
                                  "checked on the device, and a file changed after its CRC record was made fails "
                                  "there",
                                  expectedCrc, xmodemCrc, ccittCrc);
}

// States as fact that the flash holds the image's version, and compares nothing: call it only once
// that has been established.
std::string VersionNotReadYetLine(const std::vector<std::uint8_t>& appInfo, const std::uint8_t imageVersion[4],
                                  std::uint32_t imageBuild)
{
    return "The device still reports " + DeviceIdentityText(appInfo) + ", its flash holds the hex file's " +
           ImageIdentityText(imageVersion, imageBuild) + ", and it may read that at its next start";
}

std::string RegionMismatchLine(std::uint32_t start, std::uint32_t length, std::uint16_t deviceCrc,
                               std::uint16_t imageCrc)
{
    // The text names the length before the address, the reverse of the parameters. Both have the
    // same type, so the compiler would not notice a swap. The image's CRC has to come from the
    // same method as the device's, which ImageEvidence::RegionCrc selects.
    return platform::FormatPrintf("Check of %u bytes at 0x%08X, outside the CRC range: the device's CRC 0x%04X, "
                                  "the hex file's 0x%04X",
                                  length, start, deviceCrc, imageCrc);
}

std::string TooManyRegionsLine(std::size_t limit)
{
    // `limit` should be the maxRegions the image was examined with, or the number shown is not the
    // one applied.
    return platform::FormatPrintf("The hex file writes more than %zu separate regions outside its CRC range: "
                                  "they cannot all be checked",
                                  limit);
}

// `version` is in the order of ImageEvidence::version: firmware major and minor, then hardware
// major and minor.
std::vector<std::string> ImageLines(const std::uint8_t version[4], std::uint32_t build)
{
    return {
        platform::FormatPositional("Firmware Version of hex file: %1!d!.%2!d!", {version[0], version[1]}),
        platform::FormatPrintf("Hardware Version of hex file: %d;%d", version[2], version[3]),
        platform::FormatPrintf("Build number of hex file: %04X", build),
    };
}

}  // namespace loglines
