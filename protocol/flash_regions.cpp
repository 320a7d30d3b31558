#include "protocol/flash_regions.h"

#include "image/hex_image.h"
#include "protocol/frame_codec.h"

#include <algorithm>

namespace {

constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;

}  // namespace

CFlashRegions::CFlashRegions(std::uint32_t excludedStart, std::uint32_t excludedLength, std::size_t maxRegions)
    : m_excludedStart(excludedStart), m_excludedEnd(std::uint64_t{excludedStart} + excludedLength),
      m_maxRegions(maxRegions)
{
}

void CFlashRegions::AddRecord(const std::uint8_t* r, std::size_t n)
{
    if (n < 5)
        return;
    const std::size_t count = std::min<std::size_t>(r[0], n - 5);
    const std::uint8_t* data = r + 4;
    switch (r[3]) {
    case 0x00: {
        const std::uint64_t address = std::uint64_t{m_base} + static_cast<std::uint16_t>((r[1] << 8) | r[2]);
        // Addresses wrap at 4 GiB, as the device's do.
        const std::uint64_t start = address % kAddressSpace;
        const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(count, kAddressSpace - start));
        AddBytes(start, data, first);
        if (first < count)
            AddBytes(0, data + first, count - first);
        break;
    }
    case 0x02:
        if (count >= 2)
            m_base = static_cast<std::uint32_t>((data[0] << 8) | data[1]) << 4;
        break;
    case 0x04:
        if (count >= 2)
            m_base = static_cast<std::uint32_t>((data[0] << 8) | data[1]) << 16;
        break;
    default:
        break;
    }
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
            last.length += static_cast<std::uint32_t>(length);
            return;
        }
    }
    if (m_regions.size() >= m_maxRegions) {
        m_tooMany = true;
        return;
    }
    m_regions.push_back({address, static_cast<std::uint32_t>(length),
                         protocol::Crc16(data, static_cast<std::uint32_t>(length))});
}

std::vector<FlashRegion> RegionsOutsideCrcRange(CHexImage& image, std::size_t maxRegions, bool& tooMany)
{
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::uint16_t crc = 0;
    image.GetCrcData(start, length, crc);
    CFlashRegions regions(start, length, maxRegions);
    if (image.Rewind()) {
        std::uint8_t record[CHexImage::kMaxRecordBytes];
        while (const std::uint16_t n = image.ReadRecord(record, 2 * CHexImage::kMaxRecordBytes + 1))
            regions.AddRecord(record, n);
        image.Rewind();
    }
    tooMany = regions.TooMany();
    return regions.Regions();
}
