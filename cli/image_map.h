// The memory map of an Intel HEX image, for `inspect` and the image check:
// the contiguous regions its data records write, the start address record,
// the lines of the version and CRC records, and what the file does oddly but
// legally (records that overlap or go down in address, records after the
// end-of-file record, no end-of-file record). Addresses are those the
// device gets: type 02 records set a segment base (times 16), type 04 an
// upper half, each data record's offset is added to the base.
#pragma once
#include "image/hex_record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct MapRegion {
    std::uint32_t start = 0;
    std::uint64_t bytes = 0;  // up to the whole 4 GiB
    std::uint32_t Last() const { return static_cast<std::uint32_t>(start + bytes - 1); }
};

struct StartAddress {
    bool segmented = false;  // type 03: CS:IP; type 05: a 32-bit address
    std::uint16_t cs = 0;
    std::uint16_t ip = 0;
    std::uint32_t address = 0;  // type 05's, or CS * 16 + IP
};

struct ImageMap {
    std::vector<MapRegion> regions;  // ascending, neither touching nor overlapping
    std::uint64_t totalBytes = 0;    // bytes the regions hold
    std::uint64_t writtenBytes = 0;  // data bytes of all records (more when they overlap)
    long recordLines = 0;
    std::optional<StartAddress> start;
    long versionLine = 0;  // 0: no version record
    std::uint32_t versionAddress = 0;
    long crcLine = 0;  // 0: no CRC record
    std::vector<std::string> warnings;
};

// Builds the map from an image's records, given in file order as the
// loader's one pass over the file meets them (a CImageSnapshot's observer).
// Without `regions` only what refuses an image is looked at, a record that
// runs past the end of the 4 GiB address space, and the memory it takes
// stays the same whatever the image's size.
class CImageMapBuilder {
public:
    explicit CImageMapBuilder(bool regions = true) : m_keepRegions(regions) {}

    // One record of line `line`: "" when it is taken, else why the image is
    // refused ("Line 2: the record's 16 bytes at 0xFFFFFFF8 run past ...").
    std::string Add(long line, const std::uint8_t* record, std::size_t length);
    // The map of every record added.
    ImageMap Finish();

private:
    struct Span {
        std::uint64_t start;
        std::uint64_t end;  // one past the last byte
    };

    bool m_keepRegions;
    ImageMap m_map;
    std::vector<Span> m_spans;  // data records in file order, neighbours joined
    hexrecord::CPlacement m_placement;
    std::uint64_t m_previousEnd = 0;
    long m_descending = 0;
    long m_firstDescendingLine = 0;
    long m_eofLine = 0;
    long m_afterEof = 0;
    bool m_armed = false;
    bool m_scanning = true;
};
