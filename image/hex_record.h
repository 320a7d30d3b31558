// One Intel HEX record as the loader reads and writes it: its type, offset
// and data; where its data goes in the device's address space once type 02
// and 04 records have set the base; and the three records with a meaning
// of their own to the TQX-5 (version marker, version record, CRC record).
//
// Every reader of the image in the loader goes through here (the scan,
// inspect's map, stamp's lines, the evidence's range and regions), so they
// cannot come to different readings of one file. The simulator keeps its
// own decoding on purpose: it stands for the device, and a reading of its
// own is what lets it catch a mistake made here.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace hexrecord {

constexpr std::uint8_t kData = 0x00;
constexpr std::uint8_t kEndOfFile = 0x01;
constexpr std::uint8_t kSegmentBase = 0x02;
constexpr std::uint8_t kSegmentStart = 0x03;
constexpr std::uint8_t kLinearBase = 0x04;
constexpr std::uint8_t kLinearStart = 0x05;
constexpr std::uint8_t kCrc = 0xFA;

// The version marker's data (a linear base of 0x000A), the version record's
// offset behind it, and the data bytes it needs for every field read from it.
constexpr std::uint8_t kMarkerData[2] = {0x00, 0x0A};
constexpr std::uint16_t kVersionRecordOffset = 0xAFE0;
constexpr std::size_t kVersionFieldBytes = 14;
// The CRC record's data: start and length (4 bytes each), expected CRC (2),
// all least significant byte first.
constexpr std::size_t kCrcDataBytes = 10;

// A view of one record's bytes: byte count, offset (high byte first), type,
// data, checksum. Fewer than 5 bytes is no record.
struct Record {
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;

    bool Valid() const { return size >= 5; }
    std::uint8_t LengthByte() const { return bytes[0]; }
    std::uint16_t Offset() const { return static_cast<std::uint16_t>((bytes[1] << 8) | bytes[2]); }
    std::uint8_t Type() const { return bytes[3]; }
    const std::uint8_t* Data() const { return bytes + 4; }
    // The data bytes the record really holds: its length byte, or fewer
    // when the bytes end first.
    std::size_t Count() const { return std::min<std::size_t>(bytes[0], size - 5); }
    // The Intel HEX checksum rule: all bytes sum to 0 modulo 256.
    bool ChecksumGood() const;
};

// Length byte 2, type 04, data 0x00 0x0A: arms the scan for a version record.
bool IsVersionMarker(const Record& r);
// A data record at offset 0xAFE0 with a good checksum and all 14 data bytes
// the fields are read from: the version record, when a marker armed the scan.
bool IsVersionRecord(const Record& r);
// Length byte 10, type 0xFA, with its 10 data bytes.
bool IsCrcRecord(const Record& r);

// The version record's fields, from its data bytes (at least 14):
// firmware major/minor (0, 1), hardware major/minor (4, 5), build (8, 9,
// 12, 13, least significant first).
struct VersionFields {
    std::uint8_t version[4] = {};
    std::uint32_t build = 0;
};
VersionFields ReadVersionFields(const std::uint8_t* data);

struct CrcFields {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::uint16_t expected = 0xFFFF;
};
CrcFields ReadCrcFields(const Record& r);

// Where the device puts the data of the records it is sent: type 02 and 04
// records set the base (segment times 16, upper half), each data record's
// offset is added to it, and addresses wrap at 4 GiB as the device's do.
class CPlacement {
public:
    // Takes one record in file order. A data record's bytes are handed to
    // `write(address, data, count)`, in two pieces where they run across
    // the 4 GiB wrap; a base record changes the base for those after it.
    template <typename Write>
    void Apply(const Record& r, Write&& write)
    {
        if (!r.Valid())
            return;
        if (r.Type() == kData) {
            constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;
            const std::size_t count = r.Count();
            const std::uint64_t start = Address(r);
            const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(count, kAddressSpace - start));
            if (first > 0)
                write(static_cast<std::uint32_t>(start), r.Data(), first);
            if (first < count)
                write(std::uint32_t{0}, r.Data() + first, count - first);
            return;
        }
        TakeBase(r);
    }
    // A type 02 or 04 record with its two data bytes sets the base.
    void TakeBase(const Record& r);
    // Where a data record's first byte goes on the current base.
    std::uint32_t Address(const Record& r) const { return m_base + r.Offset(); }
    std::uint32_t Base() const { return m_base; }

private:
    std::uint32_t m_base = 0;
};

// Whether a type 02 or 04 record sets a base, and the base it sets.
bool SetsBase(const Record& r);
std::uint32_t BaseOf(const Record& r);

// One record as a line: ':', the hexadecimal digits (upper case), its
// checksum, `lineEnd`.
std::string RecordText(std::uint8_t type, std::uint16_t offset, const std::uint8_t* data, std::size_t count,
                       const char* lineEnd);

}  // namespace hexrecord
