// The lines of an Intel HEX file as `stamp` reads and writes them: each
// line kept as the file has it, its record parsed, the special records the
// loader and the TQX-5 read (version marker, version record, CRC record)
// found, and the file put together again with new ones.
#pragma once
#include "image/hex_image.h"
#include "image/hex_record.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace stamping {

// Where the TQX-5 reads the version record: behind the version marker (an
// extended linear address record of 0x000A), at offset 0xAFE0.
inline constexpr std::uint32_t kVersionAddress =
    (std::uint32_t{hexrecord::kMarkerData[1]} << 16) + hexrecord::kVersionRecordOffset;
inline constexpr std::uint32_t kVersionBytes = 16;

enum class Role { Other, VersionMarker, VersionRecord, CrcRecord };

struct HexLine {
    std::string_view text;  // with its line end, as the file has it
    std::vector<std::uint8_t> record;  // empty for a blank line
    Role role = Role::Other;
    bool dropped = false;  // left out of the output (--replace)

    hexrecord::Record View() const { return {record.data(), record.size()}; }
    std::uint8_t Type() const { return record[3]; }
    std::uint16_t Offset() const { return View().Offset(); }
    const std::uint8_t* Data() const { return View().Data(); }
    std::size_t Count() const { return View().Count(); }
    bool SetsBase() const { return hexrecord::SetsBase(View()); }
    bool IsData() const { return !record.empty() && Type() == hexrecord::kData && Count() > 0; }
};

// The lines of `text` (which must outlive them), each record parsed; every
// line was checked when the file was taken.
std::vector<HexLine> SplitLines(const std::string& text);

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

// One record as a line, in the file's line end (hexrecord::RecordText).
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
