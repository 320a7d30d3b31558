// What a loaded image tells about verifying it on a device, worked out once
// when it loads: the CRC record's range and expected CRC, the CRC of the
// image's own bytes in that range by each method the loader knows (and so
// which one the device uses), the regions it writes outside that range,
// and its version record.
//
// The image's CRC record was made for the device: the device's CRC of the
// range must equal the expected CRC. So the method that reproduces the
// expected CRC over the image's bytes (unwritten bytes taken as 0xFF) is
// the device's, and each region outside the range is checked by it. Every
// CRC here is of what the flash holds once the whole file is written, a
// later write over an earlier one as the device writes them. When
// neither does, the device computes its CRC some other way or the file was
// changed after its CRC record was made; the loader cannot tell which, and
// checks only the range, as the device's own check does.
#pragma once
#include "protocol/crc16_erased.h"
#include "protocol/flash_regions.h"
#include "protocol/placed_bytes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CHexImage;

namespace protocol {

// The CRC-16 methods the loader knows: the same polynomial (0x1021), no
// reflection, no final XOR, different start values. The two never agree
// over the same bytes: their difference is the register's shift map (an
// invertible linear map) applied to 0xFFFF, never 0, so at most one of
// them reproduces a CRC record.
enum class CrcMethod {
    Unknown,     // neither reproduces the CRC record
    Xmodem,      // CRC-16/XMODEM, start value 0
    CcittFalse,  // CRC-16/CCITT-FALSE, start value 0xFFFF
};

// "CRC-16/XMODEM", "CRC-16/CCITT-FALSE", "unknown".
const char* CrcMethodName(CrcMethod method);
// "xmodem", "ccitt-false", "unknown": the JSON words.
const char* CrcMethodWord(CrcMethod method);

struct ImageEvidence {
    bool hasCrcRecord = false;
    bool hasVersionRecord = false;
    std::uint32_t crcStart = 0;
    std::uint32_t crcLength = 0;
    std::uint16_t expectedCrc = 0xFFFF;
    // Over the image's bytes in the CRC range, unwritten bytes 0xFF.
    std::uint16_t xmodemCrc = 0;
    std::uint16_t ccittCrc = 0;
    CrcMethod method = CrcMethod::Unknown;
    // The regions the image writes outside its CRC range, and whether there
    // were more than the loader checks one by one.
    std::vector<FlashRegion> regions;
    bool tooManyRegions = false;
    // The version record as the flash will hold it (a later record written
    // over its bytes wins, as on the device): firmware major/minor,
    // hardware major/minor, build, and where its bytes lie. The image scan
    // (and CMD_IMAGE_INFO) keep the record as the file has it.
    std::uint8_t version[4] = {};
    std::uint32_t build = 0;
    std::uint32_t versionAddress = 0;
    std::uint32_t versionLength = 0;

    // The method is known: the regions outside the range are checked.
    bool MethodKnown() const { return hasCrcRecord && method != CrcMethod::Unknown; }
    // Whether a device's CRC of `region` is the one the image's bytes give
    // by the device's method.
    bool RegionMatches(const FlashRegion& region, std::uint16_t deviceCrc) const;
    // The CRC a region request carries as the one expected.
    std::uint16_t RegionCrc(const FlashRegion& region) const;
};

// Reads every record of the loaded image (from its start; it is rewound
// again afterwards) and works the evidence out. At most `maxRegions`
// regions outside the CRC range are collected.
ImageEvidence ExamineImage(CHexImage& image, std::size_t maxRegions);

}  // namespace protocol
