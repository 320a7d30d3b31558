#include "protocol/flash_regions.h"

#include "protocol/crc16_erased.h"
#include "protocol/frame_codec.h"

#include <algorithm>

namespace {

// Both methods share one polynomial: CRC-16/CCITT-FALSE is CRC-16/XMODEM
// plus a term of the length alone, so the bytes are walked once.
void AddCcittCrc(FlashRegion& region)
{
    region.ccittCrc = protocol::CcittFalseFromXmodem(region.crc, region.length);
}

}  // namespace

CRisingRegions::CRisingRegions(std::uint32_t excludedStart, std::uint32_t excludedLength, std::size_t maxRegions)
    : m_excludedStart(excludedStart), m_excludedLength(excludedLength), m_maxRegions(maxRegions)
{
}

void CRisingRegions::Write(std::uint32_t address, const std::uint8_t* data, std::size_t length)
{
    if (!m_rising)
        return;
    ForEachOutsidePiece(m_excludedStart, m_excludedLength, address, length,
                        [this, data](std::uint32_t at, std::size_t offset, std::size_t n) {
                            if (!m_rising)
                                return;
                            if (m_any && at < m_end) {
                                m_rising = false;  // the placed bytes decide
                                return;
                            }
                            Append(at, data + offset, n);
                            m_any = true;
                            m_end = std::uint64_t{at} + n;
                        });
}

void CRisingRegions::Append(std::uint32_t address, const std::uint8_t* data, std::size_t length)
{
    if (!m_regions.empty() && std::uint64_t{m_regions.back().start} + m_regions.back().length == address) {
        FlashRegion& last = m_regions.back();
        last.crc = protocol::Crc16Continue(last.crc, data, static_cast<std::uint32_t>(length));
        last.length += static_cast<std::uint32_t>(length);
        return;
    }
    if (m_regions.size() >= m_maxRegions) {
        m_tooMany = true;
        return;
    }
    m_regions.push_back({address, static_cast<std::uint32_t>(length),
                         protocol::Crc16(data, static_cast<std::uint32_t>(length)), 0});
}

std::vector<FlashRegion> CRisingRegions::Regions() const
{
    std::vector<FlashRegion> regions = m_regions;
    for (FlashRegion& region : regions)
        AddCcittCrc(region);
    return regions;
}

std::vector<FlashRegion> RegionsOfPlacedBytes(const protocol::CPlacedBytes& bytes, std::uint32_t excludedStart,
                                              std::uint32_t excludedLength, std::size_t maxRegions, bool& tooMany)
{
    std::vector<FlashRegion> regions;
    tooMany = false;
    bytes.ForEachRun([&](std::uint32_t start, std::uint64_t length) {
        // A run lies below 4 GiB, so its length fits the piece walk.
        ForEachOutsidePiece(excludedStart, excludedLength, start, static_cast<std::size_t>(length),
                            [&](std::uint32_t at, std::size_t, std::size_t n) {
                                if (regions.size() >= maxRegions) {
                                    tooMany = true;
                                    return;
                                }
                                FlashRegion region{at, static_cast<std::uint32_t>(n), 0, 0};
                                region.crc = bytes.Crc(at, n, protocol::kXmodemStart);
                                AddCcittCrc(region);
                                regions.push_back(region);
                            });
    });
    return regions;
}
