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

CDisjointRegions::CDisjointRegions(std::uint32_t excludedStart, std::uint32_t excludedLength, std::size_t maxRegions)
    : m_excludedStart(excludedStart), m_excludedLength(excludedLength), m_maxRegions(maxRegions)
{
}

void CDisjointRegions::Write(std::uint32_t address, const std::uint8_t* data, std::size_t length)
{
    ForEachOutsidePiece(m_excludedStart, m_excludedLength, address, length,
                        [this, data](std::uint32_t at, std::size_t offset, std::size_t n) {
                            if (m_disjoint)
                                Add(at, data + offset, n);
                        });
}

void CDisjointRegions::Add(std::uint32_t at, const std::uint8_t* data, std::size_t n)
{
    const std::uint64_t end = std::uint64_t{at} + n;
    const bool rising = at >= m_highest;
    m_highest = std::max(m_highest, end);
    if (m_tooMany) {
        // The regions not kept cannot be checked for overlaps, nor joined:
        // only a rising image stays exact without them.
        m_disjoint = rising;
        return;
    }
    auto next = m_regions.upper_bound(at);  // the first region that starts above `at`
    auto previous = next == m_regions.begin() ? m_regions.end() : std::prev(next);
    if ((previous != m_regions.end() && previous->second.end > at) ||
        (next != m_regions.end() && next->first < end)) {
        m_disjoint = false;  // a byte written twice: the placed bytes decide
        return;
    }
    auto current = previous;
    if (current != m_regions.end() && current->second.end == at) {
        current->second.crc = protocol::Crc16ContinueBulk(current->second.crc, data, n);
        current->second.end = end;
    } else {
        if (m_regions.size() >= m_maxRegions) {
            m_tooMany = true;
            m_disjoint = rising;
            return;
        }
        current = m_regions.emplace_hint(next, at, Region{end, protocol::Crc16ContinueBulk(protocol::kXmodemStart, data, n)});
    }
    // Written out of order, a region may now touch the one above it.
    if (next != m_regions.end() && next->first == end) {
        current->second.crc = protocol::Crc16Concat(current->second.crc, next->second.crc, next->second.end - next->first);
        current->second.end = next->second.end;
        m_regions.erase(next);
    }
}

std::vector<FlashRegion> CDisjointRegions::Regions() const
{
    std::vector<FlashRegion> regions;
    for (const auto& [start, region] : m_regions) {
        FlashRegion r{start, static_cast<std::uint32_t>(region.end - start), region.crc, 0};
        AddCcittCrc(r);
        regions.push_back(r);
    }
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
