/*
 * Builds the memory map in two steps: Add takes records in file order and gathers spans, counts
 * and the lines of special records, then Finish sorts and merges the spans into regions and words
 * the warnings. Order matters in Add, because base records change where later data records land
 * and the search for version and CRC records is a small state machine. A text returned by Add
 * refuses the image, and that record's bytes are then not in the map.
 */
#include "cli/image_map.h"

#include "image/hex_record.h"
#include "platform/format.h"

#include <algorithm>

namespace {

constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;

std::string Plural(std::uint64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string CImageMapBuilder::Add(long lineNumber, const std::uint8_t* r, std::size_t n)
{
    const hexrecord::Record record{r, n};
    if (!record.Valid())
        return {};
    ++m_map.recordLines;
    // Tested before the switch sets m_eofLine, so the first end-of-file record is not counted as
    // following itself, while a second one is.
    if (m_eofLine)
        ++m_afterEof;
    const std::uint8_t* data = record.Data();
    const std::size_t count = record.Count();
    // The version marker arms the scan; the version record after it is
    // taken; the CRC record ends the scan, as the loader's own scan does.
    if (m_scanning) {
        if (hexrecord::IsVersionMarker(record)) {
            m_armed = true;
        } else if (m_armed && hexrecord::IsVersionRecord(record)) {
            m_armed = false;
            m_map.versionLine = lineNumber;
            m_map.versionAddress = m_placement.Address(record);
        }
        if (hexrecord::IsCrcRecord(record)) {
            m_map.crcLine = lineNumber;
            m_scanning = false;
        }
    }
    switch (record.Type()) {
    case hexrecord::kData: {
        if (count == 0)
            break;
        const std::uint64_t start = m_placement.Address(record);
        const std::uint64_t end = start + count;
        // An end of exactly 4 GiB is allowed: 8 bytes at 0xFFFFFFF8 fit, 16 there are refused.
        if (end > kAddressSpace)
            return platform::FormatPrintf(
                "Line %ld: the record's %zu bytes at 0x%08llX run past the end of the 4 GiB address space",
                lineNumber, count, static_cast<unsigned long long>(start));
        // Measured against the previous record's end, so an overlap counts too: after 0x100 to
        // 0x10F, a record at 0x108 is descending.
        if (start < m_previousEnd && m_map.writtenBytes > 0 && ++m_descending == 1)
            m_firstDescendingLine = lineNumber;
        m_previousEnd = end;
        m_map.writtenBytes += count;
        if (!m_keepRegions)
            break;
        // Joining neighbours here keeps a file in address order at one span per region instead of
        // one per record.
        if (!m_spans.empty() && m_spans.back().end == start)
            m_spans.back().end = end;
        else
            m_spans.push_back({start, end});
        break;
    }
    case hexrecord::kEndOfFile:
        if (!m_eofLine)
            m_eofLine = lineNumber;
        break;
    case hexrecord::kSegmentStart:
        if (count >= 4) {
            StartAddress s;
            s.segmented = true;
            s.cs = static_cast<std::uint16_t>((data[0] << 8) | data[1]);
            s.ip = static_cast<std::uint16_t>((data[2] << 8) | data[3]);
            // CS 0x1234 and IP 0x0010 give 0x12340 + 0x10 = 0x12350.
            s.address = (std::uint32_t{s.cs} << 4) + s.ip;
            m_map.start = s;
        }
        break;
    case hexrecord::kLinearStart:
        if (count >= 4) {
            StartAddress s;
            s.address = (std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) |
                        (std::uint32_t{data[2]} << 8) | data[3];
            m_map.start = s;
        }
        break;
    default:
        m_placement.TakeBase(record);
        break;
    }
    return {};
}

ImageMap CImageMapBuilder::Finish()
{
    // Takes the map out of the builder, so Finish is meant for one call after the last Add.
    ImageMap map = std::move(m_map);
    std::sort(m_spans.begin(), m_spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    for (const Span& s : m_spans) {
        if (!map.regions.empty()) {
            MapRegion& last = map.regions.back();
            const std::uint64_t lastEnd = last.start + last.bytes;
            // With the spans sorted by start, comparing with the last region is enough. Touching
            // spans join as well, and the maximum keeps a span that lies inside the region from
            // shortening it.
            if (s.start <= lastEnd) {
                last.bytes = std::max(lastEnd, s.end) - last.start;
                continue;
            }
        }
        map.regions.push_back({static_cast<std::uint32_t>(s.start), s.end - s.start});
    }
    for (const MapRegion& region : map.regions)
        map.totalBytes += region.bytes;

    // Without regions totalBytes stays 0, and the comparison alone would warn about an image with
    // no overlap. Otherwise the difference is the overlap: 32 bytes written over 24 addresses give
    // 8.
    if (map.writtenBytes > map.totalBytes && m_keepRegions)
        map.warnings.push_back(Plural(map.writtenBytes - map.totalBytes, "byte is", "bytes are") +
                               " written more than once: records overlap (the device gets each record in file "
                               "order, so the last one written wins)");
    if (m_descending)
        map.warnings.push_back(Plural(static_cast<std::uint64_t>(m_descending), "record goes", "records go") +
                               platform::FormatPrintf(" down in address, the first at line %ld", m_firstDescendingLine));
    if (m_afterEof)
        map.warnings.push_back(
            Plural(static_cast<std::uint64_t>(m_afterEof), "record follows", "records follow") +
            platform::FormatPrintf(" the end-of-file record at line %ld; the loader sends them too", m_eofLine));
    if (!m_eofLine)
        map.warnings.push_back("The file has no end-of-file record");
    return map;
}
