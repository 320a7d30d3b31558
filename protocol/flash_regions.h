// The parts of the flash an image writes outside its CRC record's range.
// The device's CRC over that range proves nothing about them (the version
// record lies outside it in every image made the usual way), so after the
// CRC matches the loader asks the device for the CRC of each such region
// too: the one answer that an earlier answer of the run cannot stand in for.
//
// The regions and their CRCs are those of what the flash holds once the
// whole file is written: each region a run of written bytes by rising
// address, a later write over an earlier one, as the device writes them.
#pragma once
#include "protocol/placed_bytes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

struct FlashRegion {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::uint16_t crc = 0;       // CRC-16/XMODEM of the bytes the flash holds there
    std::uint16_t ccittCrc = 0;  // CRC-16/CCITT-FALSE of the same bytes
};

// Hands `piece(address, offset, count)` each part of the `length` bytes at
// `address` that lies outside the excluded range (which may run past
// 0xFFFFFFFF on to 0), by rising address; `offset` is the part's first
// byte among the `length`.
template <typename Piece>
void ForEachOutsidePiece(std::uint32_t excludedStart, std::uint32_t excludedLength, std::uint32_t address,
                         std::size_t length, Piece&& piece)
{
    std::size_t i = 0;
    while (i < length) {
        const auto at = static_cast<std::uint32_t>(address + i);
        const std::uint32_t offset = at - excludedStart;
        if (offset < excludedLength) {
            // Inside: skip to the range's end (or the bytes' end).
            i += static_cast<std::size_t>(std::min<std::uint64_t>(length - i, std::uint64_t{excludedLength} - offset));
            continue;
        }
        // Outside: up to where the range begins again, 2^32 - offset bytes
        // on (the whole address space for an empty range at `at`).
        constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;
        const std::uint64_t toRange = kAddressSpace - offset;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(length - i, toRange));
        piece(at, i, n);
        i += n;
    }
}

// The regions of an image that writes no byte outside the range twice,
// taken as the records come, in memory that grows with the number of
// regions (at most maxRegions), not with the image: the usual image, the
// one whose version record comes after the data above it included. A
// write over a byte written before (an overlap, a serial number merged
// over a record) ends it; such an image's regions are taken from its
// placed bytes (RegionsOfPlacedBytes) in a second read.
class CDisjointRegions {
public:
    CDisjointRegions(std::uint32_t excludedStart, std::uint32_t excludedLength, std::size_t maxRegions);

    // Bytes the image writes at `address`, in file order.
    void Write(std::uint32_t address, const std::uint8_t* data, std::size_t length);

    // No byte was written twice: Regions() and TooMany() are the image's.
    bool Disjoint() const { return m_disjoint; }
    // The regions by rising address, once every record is written.
    std::vector<FlashRegion> Regions() const;
    // More regions than maxRegions: the rest was not collected.
    bool TooMany() const { return m_tooMany; }

private:
    struct Region {
        std::uint64_t end;  // one past its last byte
        std::uint16_t crc;  // CRC-16/XMODEM
    };
    void Add(std::uint32_t at, const std::uint8_t* data, std::size_t n);

    std::uint32_t m_excludedStart;
    std::uint32_t m_excludedLength;
    std::size_t m_maxRegions;
    std::map<std::uint32_t, Region> m_regions;  // by start
    std::uint64_t m_highest = 0;                // one past the highest byte written
    bool m_disjoint = true;
    bool m_tooMany = false;
};

// The regions outside the excluded range of what `bytes` hold; at most
// `maxRegions`, `tooMany` set when there are more.
std::vector<FlashRegion> RegionsOfPlacedBytes(const protocol::CPlacedBytes& bytes, std::uint32_t excludedStart,
                                              std::uint32_t excludedLength, std::size_t maxRegions, bool& tooMany);
