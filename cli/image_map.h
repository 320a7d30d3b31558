// The memory map of an Intel HEX image, for `inspect` and the image check:
// the contiguous regions its data records write, the start address record,
// the lines of the version and CRC records, and what the file does oddly but
// legally (records that overlap or go down in address, records after the
// end-of-file record, no end-of-file record). Addresses are those the
// device gets: type 02 records set a segment base (times 16), type 04 an
// upper half, each data record's offset is added to the base.
#pragma once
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

// Reads the map of an image that the loader's check has accepted. False
// with the reason in `error` when the file cannot be read, or a record runs
// past the end of the 4 GiB address space.
bool ReadImageMap(const std::string& path, ImageMap& map, std::string& error);
