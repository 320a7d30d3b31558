/*
 * Keeps flash contents as pages made on first write and runs a CRC-16 over any address range of
 * them. Write cuts the data at page borders and overwrites what an earlier call put there, so
 * calls must come in the order the device writes. Crc walks the pages in address order and feeds
 * each gap as erased bytes. CRangeBytes filters writes to one range before passing them to the
 * same store.
 */
#include "protocol/placed_bytes.h"

#include "protocol/crc16_erased.h"
#include "protocol/frame_codec.h"

#include <algorithm>

namespace protocol {

void CPlacedBytes::Write(std::uint32_t address, const std::uint8_t* data, std::size_t length)
{
    for (std::size_t i = 0; i < length;) {
        const auto at = static_cast<std::uint32_t>(address + i);
        // 0x20 bytes at 0x1FF0: inPage is 0xFF0, so 16 bytes end page 1 and the next pass puts 16
        // at the start of page 2.
        const std::uint32_t inPage = at % kPageSize;
        const std::size_t n = std::min<std::size_t>(length - i, kPageSize - inPage);
        std::unique_ptr<Page>& page = m_pages[at / kPageSize];
        if (!page) {
            // Erased flash reads 0xFF; filling the page first lets Crc read it whole without
            // looking at the marks.
            page = std::make_unique<Page>();
            std::fill(std::begin(page->bytes), std::end(page->bytes), std::uint8_t{0xFF});
        }
        std::copy(data + i, data + i + n, page->bytes + inPage);
        for (std::size_t k = 0; k < n; ++k)
            page->written.set(inPage + k);
        i += n;
    }
}

std::uint16_t CPlacedBytes::Crc(std::uint32_t start, std::uint64_t length, std::uint16_t crc) const
{
    constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;
    // A range that runs past 0xFFFFFFFF is two: up to the end, then from 0.
    const std::uint64_t first = std::min<std::uint64_t>(length, kAddressSpace - start);
    // Start 0xFFFFFF00 with length 0x200 gives 0xFFFFFF00 to 0x100000000, then 0 to 0x100. Without
    // a wrap the second part is empty and leaves the CRC as it is.
    const std::pair<std::uint64_t, std::uint64_t> parts[2] = {{start, start + first}, {0, length - first}};
    for (const auto& [from, to] : parts) {
        std::uint64_t done = from;  // address reached so far
        for (auto it = m_pages.lower_bound(static_cast<std::uint32_t>(from / kPageSize));
             it != m_pages.end() && std::uint64_t{it->first} * kPageSize < to; ++it) {
            const std::uint64_t pageStart = std::uint64_t{it->first} * kPageSize;
            const std::uint64_t begin = std::max(pageStart, done);
            const std::uint64_t end = std::min(pageStart + kPageSize, to);
            // The gap before this page must go in first, since a CRC depends on byte order.
            crc = Crc16ContinueErased(crc, begin - done);
            crc = Crc16ContinueBulk(crc, it->second->bytes + (begin - pageStart), static_cast<std::size_t>(end - begin));
            done = end;
        }
        crc = Crc16ContinueErased(crc, to - done);
    }
    return crc;
}

void CRangeBytes::Write(std::uint32_t address, const std::uint8_t* data, std::size_t length)
{
    for (std::size_t i = 0; i < length;) {
        // The offset into the range; addresses below the start wrap far
        // past its end, so they fall outside.
        const std::uint32_t offset = static_cast<std::uint32_t>(address + i) - m_start;
        // With a range from 0x1000, a write at 0x0FFE gives offset 0xFFFFFFFE: two bytes are
        // skipped, then offset 0 is stored.
        if (offset >= m_length) {
            ++i;
            continue;
        }
        const std::size_t n = std::min<std::size_t>(length - i, std::size_t{m_length - offset});
        m_bytes.Write(static_cast<std::uint32_t>(address + i), data + i, n);
        i += n;
    }
}

}  // namespace protocol
