/*
 * Builds HEX records as byte vectors, prints them as lines and parses such text back. The special
 * records all go through MakeRecord, which alone computes the checksum. HexText keeps lines and
 * records in two lists that need not match in length, since a raw line enters only the first. The
 * parser checks neither length byte nor checksum, so a broken line comes back as the bytes it has.
 */
#include "tests/core/hex_writer.h"

#include <cctype>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace vexlo_test {

Bytes MakeRecord(std::uint8_t type, std::uint16_t offset, const Bytes& data)
{
    if (data.size() > 255)
        throw std::invalid_argument("an Intel HEX record holds at most 255 data bytes");
    Bytes r;
    r.reserve(data.size() + 5);
    r.push_back(static_cast<std::uint8_t>(data.size()));
    r.push_back(static_cast<std::uint8_t>(offset >> 8));
    r.push_back(static_cast<std::uint8_t>(offset));
    r.push_back(type);
    for (std::uint8_t b : data)
        r.push_back(b);
    unsigned sum = 0;
    for (std::uint8_t b : r)
        sum += b;
    // Makes all bytes of the record add up to 0 modulo 256. The end-of-file record sums to 1 and
    // gets FF; a sum with low byte 0 gives 0x100, which the cast turns into 00.
    r.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
    return r;
}

std::string RecordLine(const Bytes& record)
{
    std::string line = ":";
    char pair[3];
    for (std::uint8_t b : record) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        line += pair;
    }
    return line;
}

Bytes VersionMarkerRecord()
{
    return MakeRecord(4, 0, {0x00, 0x0A});
}

Bytes VersionRecord(std::uint8_t fwMajor, std::uint8_t fwMinor, std::uint8_t hwMajor, std::uint8_t hwMinor,
                    std::uint32_t build)
{
    // Bytes not set below stay 0, among them 10 and 11, which separate the halves of the build
    // number.
    Bytes d(16, 0);
    d[0] = fwMajor;
    d[1] = fwMinor;
    d[4] = hwMajor;
    d[5] = hwMinor;
    d[8] = static_cast<std::uint8_t>(build);
    d[9] = static_cast<std::uint8_t>(build >> 8);
    d[12] = static_cast<std::uint8_t>(build >> 16);
    d[13] = static_cast<std::uint8_t>(build >> 24);
    return MakeRecord(0, 0xAFE0, d);
}

Bytes CrcRecord(std::uint32_t start, std::uint32_t length, std::uint16_t crc)
{
    Bytes d;
    for (int i = 0; i < 4; ++i)
        d.push_back(static_cast<std::uint8_t>(start >> (8 * i)));
    for (int i = 0; i < 4; ++i)
        d.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    d.push_back(static_cast<std::uint8_t>(crc));
    d.push_back(static_cast<std::uint8_t>(crc >> 8));
    return MakeRecord(0xFA, 0, d);
}

Bytes EofRecord()
{
    return MakeRecord(1, 0, {});
}

HexText& HexText::Add(const Bytes& record)
{
    m_lines.push_back(RecordLine(record));
    m_records.push_back(record);
    return *this;
}

HexText& HexText::AddLine(const std::string& line)
{
    m_lines.push_back(line);
    return *this;
}

std::string HexText::Text(const std::string& lineEnd, bool finalLineEnd) const
{
    std::string text;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        text += m_lines[i];
        // The line end goes between lines in any case; the flag decides only about the one after
        // the last.
        if (i + 1 < m_lines.size() || finalLineEnd)
            text += lineEnd;
    }
    return text;
}

std::vector<Bytes> RecordsOfHexText(const std::string& text)
{
    std::vector<Bytes> records;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] != ':')
            continue;
        Bytes r;
        // Needs a full pair, so the CR that getline leaves on a CR LF line is dropped: in
        // ":00000001FF" plus CR, i reaches 11 with size 12 and the loop ends.
        for (std::size_t i = 1; i + 1 < line.size(); i += 2) {
            if (!std::isxdigit(static_cast<unsigned char>(line[i])) ||
                !std::isxdigit(static_cast<unsigned char>(line[i + 1])))
                break;
            r.push_back(static_cast<std::uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
        }
        // A line with ':' alone still adds an empty record.
        records.push_back(std::move(r));
    }
    return records;
}

std::string HexDump(const Bytes& bytes)
{
    std::string out;
    // Space, two digits and the terminating null.
    char pair[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(pair, sizeof pair, i ? " %02X" : "%02X", bytes[i]);
        out += pair;
    }
    return out;
}

}  // namespace vexlo_test
