/*
 * Decodes and writes single Intel HEX records. The tests on a record check its type and size
 * before the field readers index into its data, so callers test first and read second. SetsBase
 * guards BaseOf in the same way, and CPlacement::TakeBase joins the two to move its base.
 */
#include "image/hex_record.h"

namespace hexrecord {
namespace {

std::uint32_t Le32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

// An empty record sums to 0 and passes, so IsVersionRecord asks Valid() first.
bool Record::ChecksumGood() const
{
    unsigned sum = 0;
    for (std::size_t i = 0; i < size; ++i)
        sum += bytes[i];
    return (sum & 0xFF) == 0;
}

bool IsVersionMarker(const Record& r)
{
    // Seven bytes are four of header, two of data and the checksum, so both Data() reads stay
    // inside the record.
    return r.size >= 7 && r.LengthByte() == 2 && r.Type() == kLinearBase && r.Data()[0] == kMarkerData[0] &&
           r.Data()[1] == kMarkerData[1];
}

bool IsVersionRecord(const Record& r)
{
    return r.Valid() && r.Type() == kData && r.Offset() == kVersionRecordOffset && r.Count() >= kVersionFieldBytes &&
           r.ChecksumGood();
}

bool IsCrcRecord(const Record& r)
{
    return r.Valid() && r.LengthByte() == kCrcDataBytes && r.Type() == kCrc && r.Count() >= kCrcDataBytes;
}

VersionFields ReadVersionFields(const std::uint8_t* d)
{
    VersionFields f;
    f.version[0] = d[0];
    f.version[1] = d[1];
    f.version[2] = d[4];
    f.version[3] = d[5];
    f.build = static_cast<std::uint32_t>(d[8]) | (static_cast<std::uint32_t>(d[9]) << 8) |
              (static_cast<std::uint32_t>(d[12]) << 16) | (static_cast<std::uint32_t>(d[13]) << 24);
    return f;
}

CrcFields ReadCrcFields(const Record& r)
{
    const std::uint8_t* d = r.Data();
    return {Le32(d), Le32(d + 4), static_cast<std::uint16_t>(d[8] | (d[9] << 8))};
}

bool SetsBase(const Record& r)
{
    return r.Valid() && (r.Type() == kSegmentBase || r.Type() == kLinearBase) && r.Count() >= 2;
}

std::uint32_t BaseOf(const Record& r)
{
    const auto value = static_cast<std::uint32_t>((r.Data()[0] << 8) | r.Data()[1]);
    // Data 0x10 0x00 gives 0x10000 as type 02 and 0x10000000 as type 04.
    return r.Type() == kSegmentBase ? value << 4 : value << 16;
}

void CPlacement::TakeBase(const Record& r)
{
    if (SetsBase(r))
        m_base = BaseOf(r);
}

std::string RecordText(std::uint8_t type, std::uint16_t offset, const std::uint8_t* data, std::size_t count,
                       const char* lineEnd)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(1 + 2 * (5 + count) + 2);
    unsigned sum = 0;
    const auto put = [&](std::uint8_t b) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
        sum += b;
    };
    text += ':';
    put(static_cast<std::uint8_t>(count));
    put(static_cast<std::uint8_t>(offset >> 8));
    put(static_cast<std::uint8_t>(offset));
    put(type);
    for (std::size_t i = 0; i < count; ++i)
        put(data[i]);
    // The sum is taken before put adds the checksum itself. Type 01 at offset 0 with no data sums
    // to 1 and gives FF; the outer mask turns 0x100 into 00 when the sum is already a multiple of
    // 256.
    put(static_cast<std::uint8_t>((0x100 - (sum & 0xFF)) & 0xFF));
    return text + lineEnd;
}

}  // namespace hexrecord
