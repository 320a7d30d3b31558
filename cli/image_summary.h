// What the machine-readable output and the result log say about an image:
// its name, path, SHA-256 of the file, CRC, record count and the data bytes
// before each record (for bytes done while programming).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ImageSummary {
    std::string name;
    std::string path;    // absolute
    std::string sha256;  // lower-case hex of the file's bytes
    std::uint16_t crc = 0;
    bool hasCrc = false;
    int records = 0;
    // dataBytesBefore[i]: data bytes of the records before record i (the
    // last entry is the total).
    std::vector<std::uint64_t> dataBytesBefore;

    std::uint64_t TotalBytes() const { return dataBytesBefore.empty() ? 0 : dataBytesBefore.back(); }
    std::uint64_t BytesThrough(int records) const;
};

// Reads what the summary needs; the image has been checked before.
ImageSummary SummarizeImage(const std::string& path);
