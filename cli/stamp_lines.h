// The lines of an Intel HEX file as `stamp` reads and writes them: each
// line kept as the file has it, its record parsed, the special records the
// loader and the TQX-5 read (version marker, version record, CRC record)
// found, and the file put together again with new ones.
#pragma once
#include "image/hex_image.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace stamping {

// Where the TQX-5 reads the version record: behind the version marker (an
// extended linear address record of 0x000A), at offset 0xAFE0.
inline constexpr std::uint8_t kMarkerData[2] = {0x00, 0x0A};
inline constexpr std::uint32_t kVersionAddress = (std::uint32_t{0x000A} << 16) + CHexImage::kVersionRecordOffset;
inline constexpr std::uint32_t kVersionBytes = 16;

enum class Role { Other, VersionMarker, VersionRecord, CrcRecord };

struct HexLine {
    std::string_view text;  // with its line end, as the file has it
    std::vector<std::uint8_t> record;  // empty for a blank line
    Role role = Role::Other;
    bool dropped = false;  // left out of the output (--replace)

    std::uint8_t Type() const { return record[3]; }
    std::uint16_t Offset() const { return static_cast<std::uint16_t>((record[1] << 8) | record[2]); }
    const std::uint8_t* Data() const { return record.data() + 4; }
    std::size_t Count() const { return record[0]; }
    bool SetsBase() const { return !record.empty() && (Type() == 0x02 || Type() == 0x04) && Count() >= 2; }
    bool IsData() const { return !record.empty() && Type() == 0x00 && Count() > 0; }
};

// The lines of `text` (which must outlive them), each record parsed; every
// line was checked when the file was taken.
std::vector<HexLine> SplitLines(const std::string& text);

// The address base a type 02 or 04 record sets.
std::uint32_t NewBase(const HexLine& line);

struct SpecialRecords {
    std::vector<std::string> found;  // "a version record at line 12"
    // A data record that the loader takes for the version record (it sits
    // at offset 0xAFE0 while a version marker is in force) although an
    // address record since the marker put it elsewhere: application data,
    // which --replace does not take out. 0: none.
    long misplacedLine = 0;
    std::uint32_t misplacedAddress = 0;
};

// Marks the special records and says which there are. They are found by
// the rules of the loader's scan (image_snapshot.cpp), but over the whole
// file: a version record after a CRC record still reaches the device's flash.
SpecialRecords FindSpecialRecords(std::vector<HexLine>& lines);

// --replace: the version and CRC records go, and each version marker that
// armed a version record, unless a data record that stays takes its address
// from it. Returns the lines taken out.
std::vector<long> DropSpecialRecords(std::vector<HexLine>& lines);

// One record as a line: ':', the hexadecimal digits, its checksum, `lineEnd`.
std::string RecordText(std::uint8_t type, std::uint16_t offset, const std::vector<std::uint8_t>& data,
                       const std::string& lineEnd);

// The file's own line end (CR LF or LF; CR LF for a file without one).
std::string LineEndOf(const std::vector<HexLine>& lines);

struct Assembled {
    std::string text;
    std::vector<long> addedLines;  // the line of each record added, in order
};

// Every line that stays, as the input has it, with the `added` record lines
// before the end-of-file record (or at the end of a file without one).
Assembled Assemble(const std::vector<HexLine>& lines, const std::vector<std::string>& added);

}  // namespace stamping
