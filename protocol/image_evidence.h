// What a loaded image tells about verifying it on a device, worked out once
// when it loads: the CRC record's range and expected CRC, the CRC of the
// image's own bytes in that range by each method the loader knows (and so
// which one the device uses), the regions it writes outside that range,
// and its version record.
//
// The image's CRC record was made for the device: the device's CRC of the
// range must equal the expected CRC. So the method that reproduces the
// expected CRC over the image's bytes (unwritten bytes taken as 0xFF) is
// the device's, and each region outside the range is checked by it. When
// neither does, the device computes its CRC some other way or the file was
// changed after its CRC record was made; the loader cannot tell which, and
// checks only the range, as the device's own check does.
#pragma once
#include "protocol/flash_regions.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CHexImage;

namespace protocol {

// The CRC-16 methods the loader knows: the same polynomial (0x1021), no
// reflection, no final XOR, different start values.
enum class CrcMethod {
    Unknown,     // neither reproduces the CRC record
    Xmodem,      // CRC-16/XMODEM, start value 0
    CcittFalse,  // CRC-16/CCITT-FALSE, start value 0xFFFF
    Either,      // both do: the two are equal over these bytes
};
constexpr std::uint16_t kXmodemStart = 0x0000;
constexpr std::uint16_t kCcittFalseStart = 0xFFFF;

// "CRC-16/XMODEM", "CRC-16/CCITT-FALSE", "CRC-16/XMODEM or CRC-16/CCITT-FALSE", "unknown".
const char* CrcMethodName(CrcMethod method);
// "xmodem", "ccitt-false", "either", "unknown": the JSON words.
const char* CrcMethodWord(CrcMethod method);

// The bytes an image writes in one range of the device's address space
// (which may run past 0xFFFFFFFF on to 0, as the device's does), as they
// will lie in flash: each record's bytes in file order, a later write over
// an earlier one. Only the written pages are kept.
class CRangeBytes {
public:
    CRangeBytes(std::uint32_t start, std::uint32_t length);
    // Writes the bytes of `data` at `address`, those inside the range.
    void Write(std::uint32_t address, const std::uint8_t* data, std::size_t length);
    // The CRC-16 (start value `start`) of the range, unwritten bytes 0xFF:
    // the written pages are walked, the gaps skipped in logarithmic time.
    std::uint16_t Crc(std::uint16_t start) const;

private:
    static constexpr std::uint32_t kPageSize = 4096;
    std::uint32_t m_start;
    std::uint32_t m_length;
    std::map<std::uint32_t, std::vector<std::uint8_t>> m_pages;  // page of the offset into the range -> bytes
};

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
    // The version record: firmware major/minor, hardware major/minor, build,
    // and where its bytes lie.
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
