#include "cli/image_map.h"

#include "image/hex_image.h"
#include "platform/file_open.h"
#include "platform/format.h"
#include "platform/line_reader.h"

#include <algorithm>
#include <memory>

namespace {

constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

struct Span {
    std::uint64_t start;
    std::uint64_t end;  // one past the last byte
};

// The version marker arms the scan; the first type 0 record at 0xAFE0 with
// a good checksum after it is the version record. The CRC record (10 data
// bytes, type 0xFA) ends the scan, as the loader's own scan does.
bool IsVersionMarker(const std::uint8_t* r, std::size_t n)
{
    return n >= 6 && r[0] == 2 && r[3] == 4 && r[4] == 0x00 && r[5] == 0x0A;
}

bool IsCrcRecord(const std::uint8_t* r, std::size_t n)
{
    return n >= 4 && r[0] == 10 && r[3] == 0xFA;
}

std::string Plural(std::uint64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

bool ReadImageMap(const std::string& path, ImageMap& map, std::string& error)
{
    map = ImageMap{};
    std::unique_ptr<std::FILE, FileCloser> file(platform::OpenRegularFile(path, error));
    if (!file)
        return false;
    platform::CLineReader lines(file.get(), CHexImage::kMaxLineChars);
    std::string_view line;
    std::uint8_t r[CHexImage::kMaxRecordBytes];
    std::vector<Span> spans;  // data records in file order, neighbours joined
    std::uint32_t base = 0;
    std::uint64_t previousEnd = 0;
    long descending = 0;
    long firstDescendingLine = 0;
    long eofLine = 0;
    long afterEof = 0;
    bool armed = false;
    bool scanning = true;
    long lineNumber = 0;
    while (lines.Next(line)) {
        ++lineNumber;
        std::size_t n = 0;
        bool isRecord = false;
        if (!CheckHexLine(line, r, n, isRecord).empty()) {
            error = platform::FormatPrintf("Line %ld is not a well-formed record", lineNumber);
            return false;
        }
        if (!isRecord)
            continue;
        ++map.recordLines;
        if (eofLine)
            ++afterEof;
        const std::uint8_t type = r[3];
        const std::uint16_t offset = static_cast<std::uint16_t>((r[1] << 8) | r[2]);
        const std::uint8_t* data = r + 4;
        const std::size_t count = r[0];
        if (scanning) {
            if (IsVersionMarker(r, n)) {
                armed = true;
            } else if (armed && type == 0 && offset == CHexImage::kVersionRecordOffset) {
                armed = false;
                map.versionLine = lineNumber;
                map.versionAddress = base + offset;
            }
            if (IsCrcRecord(r, n)) {
                map.crcLine = lineNumber;
                scanning = false;
            }
        }
        switch (type) {
        case 0x00: {
            if (count == 0)
                break;
            const std::uint64_t start = std::uint64_t{base} + offset;
            const std::uint64_t end = start + count;
            if (end > kAddressSpace) {
                error = platform::FormatPrintf(
                    "Line %ld: the record's %zu bytes at 0x%08llX run past the end of the 4 GiB address space",
                    lineNumber, count, static_cast<unsigned long long>(start));
                return false;
            }
            if (start < previousEnd && map.writtenBytes > 0 && ++descending == 1)
                firstDescendingLine = lineNumber;
            previousEnd = end;
            map.writtenBytes += count;
            if (!spans.empty() && spans.back().end == start)
                spans.back().end = end;
            else
                spans.push_back({start, end});
            break;
        }
        case 0x01:
            if (!eofLine)
                eofLine = lineNumber;
            break;
        case 0x02:
            if (count >= 2)
                base = static_cast<std::uint32_t>((data[0] << 8) | data[1]) << 4;
            break;
        case 0x03:
            if (count >= 4) {
                StartAddress s;
                s.segmented = true;
                s.cs = static_cast<std::uint16_t>((data[0] << 8) | data[1]);
                s.ip = static_cast<std::uint16_t>((data[2] << 8) | data[3]);
                s.address = (std::uint32_t{s.cs} << 4) + s.ip;
                map.start = s;
            }
            break;
        case 0x04:
            if (count >= 2)
                base = static_cast<std::uint32_t>((data[0] << 8) | data[1]) << 16;
            break;
        case 0x05:
            if (count >= 4) {
                StartAddress s;
                s.address = (std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) |
                            (std::uint32_t{data[2]} << 8) | data[3];
                map.start = s;
            }
            break;
        default:
            break;
        }
    }
    if (lines.Failed()) {
        error = "Read error in " + path;
        return false;
    }

    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    for (const Span& s : spans) {
        if (!map.regions.empty()) {
            MapRegion& last = map.regions.back();
            const std::uint64_t lastEnd = last.start + last.bytes;
            if (s.start <= lastEnd) {
                last.bytes = std::max(lastEnd, s.end) - last.start;
                continue;
            }
        }
        map.regions.push_back({static_cast<std::uint32_t>(s.start), s.end - s.start});
    }
    for (const MapRegion& region : map.regions)
        map.totalBytes += region.bytes;

    if (map.writtenBytes > map.totalBytes)
        map.warnings.push_back(Plural(map.writtenBytes - map.totalBytes, "byte is", "bytes are") +
                               " written more than once: records overlap (the device gets each record in file "
                               "order, so the last one written wins)");
    if (descending)
        map.warnings.push_back(Plural(static_cast<std::uint64_t>(descending), "record goes", "records go") +
                               platform::FormatPrintf(" down in address, the first at line %ld", firstDescendingLine));
    if (afterEof)
        map.warnings.push_back(
            Plural(static_cast<std::uint64_t>(afterEof), "record follows", "records follow") +
            platform::FormatPrintf(" the end-of-file record at line %ld; the loader sends them too", eofLine));
    if (!eofLine)
        map.warnings.push_back("The file has no end-of-file record");
    return true;
}
