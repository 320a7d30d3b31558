/*
 * Holds written bytes in 4 KiB pages and runs a CRC over a range by walking those pages in address
 * order. Write creates the pages it touches; Crc reads them without changing the map.
 */
#include "cli/flash_bytes.h"

#include "protocol/crc16_erased.h"
#include "protocol/frame_codec.h"

#include <algorithm>

void CFlashBytes::Write(std::uint32_t address, const std::uint8_t* data, std::size_t length)
{
    std::uint64_t at = address;
    std::size_t done = 0;
    while (done < length) {
        // A write that crosses a page edge is split: 4 bytes at 0x0FFE put 2 at offset 4094 of
        // page 0 and 2 at offset 0 of page 1.
        auto& page = m_pages[static_cast<std::uint32_t>(at / kPageSize)];
        if (page.empty())
            page.assign(kPageSize, 0xFF);
        const std::size_t offset = static_cast<std::size_t>(at % kPageSize);
        const std::size_t n = std::min<std::size_t>(kPageSize - offset, length - done);
        std::copy_n(data + done, n, page.begin() + static_cast<std::ptrdiff_t>(offset));
        done += n;
        at += n;
    }
}

std::uint16_t CFlashBytes::Crc(std::uint16_t crc, std::uint32_t start, std::uint64_t length) const
{
    // Written pages byte by byte, the erased gaps between them in one step.
    std::uint64_t at = start;
    const std::uint64_t end = at + length;
    auto it = m_pages.lower_bound(static_cast<std::uint32_t>(at / kPageSize));
    while (at < end) {
        // The iterator stays put after a gap, so the next turn reads the page that ended it; with
        // no page left the gap runs to the end of the range.
        const std::uint64_t pageStart = it == m_pages.end() ? end : std::uint64_t{it->first} * kPageSize;
        if (at < pageStart) {
            const std::uint64_t gap = std::min(pageStart, end) - at;
            crc = protocol::Crc16ContinueErased(crc, gap);
            at += gap;
            continue;
        }
        const std::size_t offset = static_cast<std::size_t>(at - pageStart);
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPageSize - offset, end - at));
        crc = protocol::Crc16Continue(crc, it->second.data() + offset, static_cast<std::uint32_t>(n));
        at += n;
        ++it;
    }
    return crc;
}
