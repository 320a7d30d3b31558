// Intel HEX text for tests: records with correct checksums, the image's
// special records (version marker, version record, CRC record), files
// assembled line by line with any line end, and an independent reader that
// turns a HEX text back into its records.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vexlo_test {

using Bytes = std::vector<std::uint8_t>;

// Length byte, offset (high byte first), type, data, checksum.
Bytes MakeRecord(std::uint8_t type, std::uint16_t offset, const Bytes& data);
// ':' followed by the record's bytes as upper-case digit pairs, no line end.
std::string RecordLine(const Bytes& record);

Bytes VersionMarkerRecord();  // type 4 with data 00 0A
// Type 0 at offset 0xAFE0, 16 data bytes laid out as the loader reads them.
Bytes VersionRecord(std::uint8_t fwMajor, std::uint8_t fwMinor, std::uint8_t hwMajor, std::uint8_t hwMinor,
                    std::uint32_t build);
Bytes CrcRecord(std::uint32_t start, std::uint32_t length, std::uint16_t crc);  // type 0xFA, 10 data bytes
Bytes EofRecord();                                                              // :00000001FF

// A HEX file built line by line.
class HexText {
public:
    HexText& Add(const Bytes& record);
    HexText& AddData(std::uint16_t offset, const Bytes& data) { return Add(MakeRecord(0, offset, data)); }
    // A line taken as it stands (blank lines, broken records); not a record.
    HexText& AddLine(const std::string& line);

    // The lines joined with `lineEnd`; the last line ends with it too unless
    // `finalLineEnd` is false.
    std::string Text(const std::string& lineEnd = "\n", bool finalLineEnd = true) const;
    // The records added with Add, in file order.
    const std::vector<Bytes>& Records() const { return m_records; }

private:
    std::vector<std::string> m_lines;
    std::vector<Bytes> m_records;
};

// The records of a HEX text: every line that begins with ':' converted pair
// by pair, up to its first character that is not a hexadecimal digit.
std::vector<Bytes> RecordsOfHexText(const std::string& text);

// Upper-case digit pairs separated by spaces, for failure messages.
std::string HexDump(const Bytes& bytes);

}  // namespace vexlo_test
