// The parts of the flash an image writes outside its CRC record's range.
// The device's CRC over that range proves nothing about them (the version
// record lies outside it in every image made the usual way), so after the
// CRC matches the loader asks the device for the CRC of each such region
// too: the one answer that an earlier answer of the run cannot stand in for.
#pragma once
#include "protocol/device_addressing.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CHexImage;

struct FlashRegion {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::uint16_t crc = 0;       // CRC-16/XMODEM of the bytes the image writes there
    std::uint16_t ccittCrc = 0;  // CRC-16/CCITT-FALSE of the same bytes
};

// Collects the data records' bytes by device address (type 02 and 04
// records set the address base, as the device applies them) into
// contiguous regions, leaving out the excluded range.
class CFlashRegions {
public:
    CFlashRegions(std::uint32_t excludedStart, std::uint32_t excludedLength, std::size_t maxRegions);

    // One record's bytes: byte count, offset (high byte first), type, data, checksum.
    void AddRecord(const std::uint8_t* record, std::size_t length);

    const std::vector<FlashRegion>& Regions() const { return m_regions; }
    // More regions than maxRegions: the rest was not collected.
    bool TooMany() const { return m_tooMany; }

private:
    void AddBytes(std::uint64_t address, const std::uint8_t* data, std::size_t length);
    void Append(std::uint32_t address, const std::uint8_t* data, std::size_t length);

    std::uint64_t m_excludedStart;
    std::uint64_t m_excludedEnd;
    std::size_t m_maxRegions;
    protocol::CDeviceAddressing m_addressing;
    std::vector<FlashRegion> m_regions;
    bool m_tooMany = false;
};
