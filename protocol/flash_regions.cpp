#include "protocol/flash_regions.h"

#include "protocol/frame_codec.h"

#include <algorithm>

CFlashRegions::CFlashRegions(std::uint32_t excludedStart, std::uint32_t excludedLength, std::size_t maxRegions)
    : m_excludedStart(excludedStart), m_excludedEnd(std::uint64_t{excludedStart} + excludedLength),
      m_maxRegions(maxRegions)
{
}

void CFlashRegions::AddRecord(const std::uint8_t* r, std::size_t n)
{
    m_addressing.Apply(r, n, [this](std::uint32_t address, const std::uint8_t* data, std::size_t count) {
        AddBytes(address, data, count);
    });
}

void CFlashRegions::AddBytes(std::uint64_t address, const std::uint8_t* data, std::size_t length)
{
    const std::uint64_t end = address + length;
    // The part before the excluded range, then the part after it.
    if (address < m_excludedStart) {
        const std::uint64_t stop = std::min(end, m_excludedStart);
        Append(static_cast<std::uint32_t>(address), data, static_cast<std::size_t>(stop - address));
    }
    if (end > m_excludedEnd) {
        const std::uint64_t from = std::max(address, m_excludedEnd);
        Append(static_cast<std::uint32_t>(from), data + (from - address), static_cast<std::size_t>(end - from));
    }
}

void CFlashRegions::Append(std::uint32_t address, const std::uint8_t* data, std::size_t length)
{
    if (length == 0)
        return;
    if (!m_regions.empty()) {
        FlashRegion& last = m_regions.back();
        if (std::uint64_t{last.start} + last.length == address) {
            last.crc = protocol::Crc16Continue(last.crc, data, static_cast<std::uint32_t>(length));
            last.ccittCrc = protocol::Crc16Continue(last.ccittCrc, data, static_cast<std::uint32_t>(length));
            last.length += static_cast<std::uint32_t>(length);
            return;
        }
    }
    if (m_regions.size() >= m_maxRegions) {
        m_tooMany = true;
        return;
    }
    m_regions.push_back({address, static_cast<std::uint32_t>(length),
                         protocol::Crc16(data, static_cast<std::uint32_t>(length)),
                         protocol::Crc16Continue(0xFFFF, data, static_cast<std::uint32_t>(length))});
}
