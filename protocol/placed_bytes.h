// The bytes an image leaves in the device's flash once every record is
// written, as the device writes them: in file order, a later write over an
// earlier one. Only the written pages are kept, each with a mark per byte,
// so an image whose records go back is reckoned with the bytes the flash
// will really hold, and the gaps between its written runs cost nothing.
#pragma once
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

namespace protocol {

class CPlacedBytes {
public:
    // Writes `length` bytes at `address`; addresses wrap at 4 GiB.
    void Write(std::uint32_t address, const std::uint8_t* data, std::size_t length);
    // The CRC-16 register `crc` continued over `length` bytes from `start`
    // (running past 0xFFFFFFFF on to 0, as the device's range does),
    // unwritten bytes 0xFF: the written pages are walked, the gaps skipped
    // in logarithmic time.
    std::uint16_t Crc(std::uint32_t start, std::uint64_t length, std::uint16_t crc) const;
    // Calls `run(start, length)` for each run of written bytes, by rising
    // address; a run ends at the end of the address space.
    template <typename Run>
    void ForEachRun(Run&& run) const;

private:
    static constexpr std::uint32_t kPageSize = 4096;
    struct Page {
        std::uint8_t bytes[kPageSize];
        std::bitset<kPageSize> written;
    };
    std::map<std::uint32_t, std::unique_ptr<Page>> m_pages;  // address / kPageSize -> page
};

template <typename Run>
void CPlacedBytes::ForEachRun(Run&& run) const
{
    std::uint64_t runStart = 0;
    std::uint64_t runEnd = 0;  // one past the run's last byte; runStart == runEnd: no run
    for (const auto& [index, page] : m_pages) {
        const std::uint64_t pageStart = std::uint64_t{index} * kPageSize;
        for (std::uint32_t i = 0; i < kPageSize; ++i) {
            if (!page->written[i])
                continue;
            const std::uint64_t address = pageStart + i;
            if (address != runEnd) {
                if (runEnd > runStart)
                    run(static_cast<std::uint32_t>(runStart), runEnd - runStart);
                runStart = address;
            }
            runEnd = address + 1;
        }
    }
    if (runEnd > runStart)
        run(static_cast<std::uint32_t>(runStart), runEnd - runStart);
}

// The bytes an image writes in one range of the device's address space,
// as they will lie in flash.
class CRangeBytes {
public:
    CRangeBytes(std::uint32_t start, std::uint32_t length) : m_start(start), m_length(length) {}
    // Writes the bytes of `data` at `address`, those inside the range.
    void Write(std::uint32_t address, const std::uint8_t* data, std::size_t length);
    // The CRC-16 (start value `start`) of the range, unwritten bytes 0xFF.
    std::uint16_t Crc(std::uint16_t start) const { return m_bytes.Crc(m_start, m_length, start); }

private:
    std::uint32_t m_start;
    std::uint32_t m_length;
    CPlacedBytes m_bytes;
};

}  // namespace protocol
