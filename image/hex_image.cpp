#include "image/hex_image.h"

#include "platform/file_chooser.h"
#include "platform/format.h"
#include "platform/line_reader.h"
#include "platform/text_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace {

// Digit values of the 256 characters, -1 for those that are no hexadecimal
// digit: one lookup per character on the hot path of a 20 MB image.
constexpr auto kHexValues = [] {
    std::array<signed char, 256> values{};
    for (int c = 0; c < 256; ++c) {
        if (c >= '0' && c <= '9')
            values[c] = static_cast<signed char>(c - '0');
        else if (c >= 'a' && c <= 'f')
            values[c] = static_cast<signed char>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            values[c] = static_cast<signed char>(c - 'A' + 10);
        else
            values[c] = -1;
    }
    return values;
}();

int HexValue(char c)
{
    return kHexValues[static_cast<unsigned char>(c)];
}

bool IsBlankChar(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsVersionMarker(const std::uint8_t* r, std::size_t n)
{
    return n >= 6 && r[0] == 2 && r[3] == 4 && r[4] == 0x00 && r[5] == 0x0A;
}

bool IsCrcRecord(const std::uint8_t* r, std::size_t n)
{
    return n >= 14 && r[0] == 10 && r[3] == 0xFA;
}

// A version record: checksum good, type 0, offset 0xAFE0, and enough data
// bytes for every field read from it (14).
bool TakeVersionRecord(const std::uint8_t* r, std::size_t n, ImageInfo& info)
{
    if (n < 5 + 14)
        return false;
    unsigned sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += r[i];
    if ((sum & 0xFF) != 0)
        return false;
    if (r[3] != 0)
        return false;
    if (((r[1] << 8) | r[2]) != CHexImage::kVersionRecordOffset)
        return false;
    const std::uint8_t* d = r + 4;
    info.fwMajor = d[0];
    info.fwMinor = d[1];
    info.hwMajor = d[4];
    info.hwMinor = d[5];
    info.buildNumber = static_cast<std::uint32_t>(d[8]) | (static_cast<std::uint32_t>(d[9]) << 8) |
                       (static_cast<std::uint32_t>(d[12]) << 16) | (static_cast<std::uint32_t>(d[13]) << 24);
    return true;
}

std::uint32_t Le32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

std::size_t ParseHexPairs(const char* text, std::uint8_t* out, std::size_t maxBytes)
{
    std::size_t n = 0;
    while (n < maxBytes) {
        const int hi = HexValue(text[0]);
        if (hi < 0)
            break;
        const int lo = HexValue(text[1]);
        if (lo < 0)
            break;
        out[n++] = static_cast<std::uint8_t>((hi << 4) | lo);
        text += 2;
    }
    return n;
}

std::string CheckHexLine(std::string_view line, std::uint8_t* record, std::size_t& bytes, bool& isRecord)
{
    std::size_t end = line.size();
    while (end > 0 && IsBlankChar(line[end - 1]))
        --end;
    isRecord = false;
    bytes = 0;
    if (end == 0)
        return "";
    if (line[0] != ':')
        return "does not begin with ':'";
    const std::size_t digits = end - 1;
    for (std::size_t i = 1; i < end; ++i) {
        if (HexValue(line[i]) < 0) {
            const unsigned char bad = static_cast<unsigned char>(line[i]);
            if (bad >= 0x20 && bad < 0x7F)
                return platform::FormatPrintf("character '%c' at column %zu is not a hexadecimal digit", bad, i + 1);
            return platform::FormatPrintf("character 0x%02X at column %zu is not a hexadecimal digit", bad, i + 1);
        }
    }
    if (digits % 2 != 0)
        return platform::FormatPrintf("odd number of hexadecimal digits (%zu)", digits);
    const std::size_t count = digits / 2;
    if (count < 5)
        return platform::FormatPrintf("record too short (%zu bytes, at least 5 needed)", count);
    if (count > CHexImage::kMaxRecordBytes)
        return platform::FormatPrintf("record too long (%zu bytes, at most %zu)", count, CHexImage::kMaxRecordBytes);
    ParseHexPairs(line.data() + 1, record, count);
    if (record[0] != count - 5)
        return platform::FormatPrintf("length byte 0x%02X does not match the %zu data bytes of the line", record[0],
                                      count - 5);
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < count; ++i)
        sum += record[i];
    const unsigned expected = (0x100 - (sum & 0xFF)) & 0xFF;
    if (expected != record[count - 1])
        return platform::FormatPrintf("checksum 0x%02X is wrong (0x%02X expected)", record[count - 1], expected);
    isRecord = true;
    bytes = count;
    return "";
}

std::optional<std::string> CHexImage::ChooseFile()
{
    m_lastError.clear();
    if (!m_chooser)
        return std::nullopt;
    return m_chooser->ChooseOpenFile("Hex File (*.hex)");
}

bool CHexImage::SelectAndScan()
{
    const auto path = ChooseFile();
    if (!path)
        return false;  // cancelled: the loaded image stays as it is
    return ScanFile(*path);
}

bool CHexImage::Refuse(std::string reason)
{
    Unload();
    m_lastError = std::move(reason);
    return false;
}

void CHexImage::Unload()
{
    m_file.reset();
    m_info = ImageInfo{};
    m_recordsRead = 0;
    m_hasCrcRecord = false;
    m_hasVersionRecord = false;
}

bool CHexImage::ScanFile(const std::string& path)
{
    m_lastError.clear();
    m_path = path;
    std::string why;
    FilePtr file(platform::OpenRegularFile(path, why));
    if (!file)
        return Refuse("Cannot open " + path + ": " + why);
    FilePtr copy(platform::OpenPrivateScratchFile(why));
    if (!copy)
        return Refuse("Cannot make a private copy of the image: " + why);

    // One pass checks every line, scans for the special records and copies
    // the records. The image becomes current only once the whole file passed.
    ImageInfo info;  // crc 0/0/0xFFFF, versions 0.0 and build 0 unless a record says otherwise
    bool armed = false;
    bool scanning = true;  // the count ends at the CRC record
    bool anyRecord = false;
    bool hasCrc = false;
    bool hasVersion = false;
    platform::CLineReader lines(file.get(), kMaxLineChars);
    std::string_view line;
    std::uint8_t rec[kMaxRecordBytes];
    long lineNumber = 0;
    while (lines.Next(line)) {
        ++lineNumber;
        if (line.size() > kMaxLineChars)
            return Refuse(platform::FormatPrintf("Line %ld: longer than %zu characters", lineNumber, kMaxLineChars));
        bool isRecord = false;
        std::size_t n = 0;
        const std::string fault = CheckHexLine(line, rec, n, isRecord);
        if (!fault.empty())
            return Refuse(platform::FormatPrintf("Line %ld: %s", lineNumber, fault.c_str()));
        if (!isRecord)
            continue;
        anyRecord = true;
        const std::uint16_t length = static_cast<std::uint16_t>(n);
        if (std::fwrite(&length, sizeof length, 1, copy.get()) != 1 || std::fwrite(rec, 1, n, copy.get()) != n)
            return Refuse(std::string("Cannot write the private copy of the image: ") + std::strerror(errno));
        if (!scanning)
            continue;
        if (IsVersionMarker(rec, n)) {
            armed = true;
        } else if (armed && TakeVersionRecord(rec, n, info)) {
            armed = false;
            hasVersion = true;
        }
        ++info.recordCount;
        if (IsCrcRecord(rec, n)) {
            info.crcStart = Le32(rec + 4);
            info.crcLength = Le32(rec + 8);
            info.expectedCrc = static_cast<std::uint16_t>(rec[12] | (rec[13] << 8));
            hasCrc = true;
            scanning = false;
        }
    }
    if (lines.Failed())
        return Refuse("Read error in " + path);
    if (!anyRecord)
        return Refuse("The file holds no record");
    if (std::fflush(copy.get()) != 0)
        return Refuse(std::string("Cannot write the private copy of the image: ") + std::strerror(errno));
    std::rewind(copy.get());
    m_file = std::move(copy);
    m_info = info;
    m_recordsRead = 0;
    m_hasCrcRecord = hasCrc;
    m_hasVersionRecord = hasVersion;
    return true;
}

std::uint16_t CHexImage::ReadRecord(std::uint8_t* out, int maxChars)
{
    if (!m_file || maxChars < 3)
        return 0;
    const std::size_t maxBytes = static_cast<std::size_t>(maxChars - 1) / 2;
    std::uint16_t length = 0;
    if (std::fread(&length, sizeof length, 1, m_file.get()) != 1 || length == 0 || length > kMaxRecordBytes)
        return 0;
    std::uint8_t rec[kMaxRecordBytes];
    if (std::fread(rec, 1, length, m_file.get()) != length)
        return 0;
    ++m_recordsRead;
    const std::size_t n = std::min<std::size_t>(length, maxBytes);
    std::memcpy(out, rec, n);
    return static_cast<std::uint16_t>(n);
}

bool CHexImage::Rewind()
{
    if (!m_file)
        return false;
    std::rewind(m_file.get());
    m_recordsRead = 0;
    return true;
}

void CHexImage::GetCrcData(std::uint32_t& crcStart, std::uint32_t& crcLength, std::uint16_t& expectedCrc) const
{
    crcStart = m_info.crcStart;
    crcLength = m_info.crcLength;
    expectedCrc = m_info.expectedCrc;
}
