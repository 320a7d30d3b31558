/*
 * Checks and decodes single Intel HEX lines, and serves a scanned image record by record. ScanFile
 * has a snapshot taken, UseSnapshot makes it current, and ReadRecord then walks through its copy
 * by way of a block buffer that Buffered refills. Position, buffer and counters belong to the
 * reader while the snapshot is shared and const, so several readers can go through one snapshot
 * independently. A load that fails goes through Refuse, which drops the image held before.
 */
#include "image/hex_image.h"

#include "platform/file_chooser.h"
#include "platform/format.h"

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
    // Where char is signed, a byte from 0x80 up would be a negative index without the cast.
    return kHexValues[static_cast<unsigned char>(c)];
}

bool IsBlankChar(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The read buffer of a reader of the copy: room for many records per read.
constexpr std::size_t kReadBlock = 64 * 1024;

}  // namespace

std::size_t ParseHexPairs(const char* text, std::uint8_t* out, std::size_t maxBytes)
{
    std::size_t n = 0;
    while (n < maxBytes) {
        const int hi = HexValue(text[0]);
        // Leaving here keeps text[1] unread when text[0] is no digit, so a text that ends in a
        // zero byte is not read beyond it.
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
    // Blanks are cut from the end only; a blank before the colon makes the line ill-formed.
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
    // Has to come before the conversion, as the caller's buffer has room for kMaxRecordBytes only.
    if (count > CHexImage::kMaxRecordBytes)
        return platform::FormatPrintf("record too long (%zu bytes, at most %zu)", count, CHexImage::kMaxRecordBytes);
    ParseHexPairs(line.data() + 1, record, count);
    // Five bytes surround the data: length, two of offset, type and checksum. A record of 21 bytes
    // must therefore begin with 0x10.
    if (record[0] != count - 5)
        return platform::FormatPrintf("length byte 0x%02X does not match the %zu data bytes of the line", record[0],
                                      count - 5);
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < count; ++i)
        sum += record[i];
    // The checksum brings the sum of all bytes to 0 modulo 256. For ":00000001FF" the sum before
    // it is 1, so 0xFF is expected. The outer mask turns 0x100 into 0 when the sum is already a
    // multiple of 256.
    const unsigned expected = (0x100 - (sum & 0xFF)) & 0xFF;
    if (expected != record[count - 1])
        return platform::FormatPrintf("checksum 0x%02X is wrong (0x%02X expected)", record[count - 1], expected);
    isRecord = true;
    bytes = count;
    return "";
}

std::optional<std::string> CHexImage::ChooseFile()
{
    // Cleared first, so that a cancelled choice does not show the error of an earlier load.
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
    // Unload leaves m_lastError and m_path alone, so the refused path can still be read
    // afterwards.
    Unload();
    m_lastError = std::move(reason);
    return false;
}

void CHexImage::Unload()
{
    m_snapshot.reset();
    m_buffer.reset();
    m_info = ImageInfo{};
    m_recordsRead = 0;
    m_dataBytesRead = 0;
    m_copyOffset = 0;
    m_bufferBegin = m_bufferEnd = 0;
    m_hasCrcRecord = false;
    m_hasVersionRecord = false;
}

bool CHexImage::ScanFile(const std::string& path)
{
    m_lastError.clear();
    m_path = path;
    std::string why;
    auto snapshot = CImageSnapshot::TakeFile(path, nullptr, why);
    if (!snapshot)
        return Refuse(std::move(why));
    UseSnapshot(std::move(snapshot), path);
    return true;
}

void CHexImage::UseSnapshot(std::shared_ptr<const CImageSnapshot> snapshot, const std::string& path)
{
    m_lastError.clear();
    m_path = path;
    // The details are read before the move below, which leaves the parameter empty.
    m_info = snapshot->Info();
    m_hasCrcRecord = snapshot->HasCrcRecord();
    m_hasVersionRecord = snapshot->HasVersionRecord();
    m_snapshot = std::move(snapshot);
    // The buffer is kept from one image to the next and needs no clearing: Rewind marks it empty,
    // and only bytes that ReadCopy has put there are used.
    if (!m_buffer)
        m_buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kReadBlock);
    Rewind();
}

bool CHexImage::Buffered(std::size_t count)
{
    if (m_bufferEnd - m_bufferBegin >= count)
        return true;
    // What is left of the block moves to its front, the rest of the block
    // is read behind it.
    const std::size_t left = m_bufferEnd - m_bufferBegin;
    std::memmove(m_buffer.get(), m_buffer.get() + m_bufferBegin, left);
    m_bufferBegin = 0;
    m_bufferEnd = left;
    // m_copyOffset belongs to the first unread byte, now at the front, so the read goes on `left`
    // bytes further. The block can meet any request made here, the largest being 262 bytes: a
    // two-byte length and a record of 260.
    m_bufferEnd += m_snapshot->ReadCopy(m_copyOffset + left, m_buffer.get() + left, kReadBlock - left);
    return m_bufferEnd >= count;
}

std::uint16_t CHexImage::ReadRecord(std::uint8_t* out, int maxChars)
{
    if (!m_snapshot || maxChars < 3)
        return 0;
    // One character is set aside and two make a byte: 521 give room for 260 bytes, and 3 are the
    // least that give one.
    const std::size_t maxBytes = static_cast<std::size_t>(maxChars - 1) / 2;
    std::uint16_t length = 0;
    if (!Buffered(sizeof length))
        return 0;
    // In the copy each record follows its length, a 16-bit number in the machine's own byte order.
    // It is copied out because it may stand at an odd address.
    std::memcpy(&length, m_buffer.get() + m_bufferBegin, sizeof length);
    // A length of 0 or above the limit ends the reading like the end of the image, with the
    // position unchanged. This call to Buffered may shift the block, so the record's address is
    // taken only after it.
    if (length == 0 || length > kMaxRecordBytes || !Buffered(sizeof length + length))
        return 0;
    const std::uint8_t* rec = m_buffer.get() + m_bufferBegin + sizeof length;
    // The position moves past the whole record even when `out` takes only part of it; the rest is
    // not served by the next call.
    m_bufferBegin += sizeof length + length;
    m_copyOffset += sizeof length + length;
    ++m_recordsRead;
    // Byte 3 is the type and byte 0 the number of data bytes, so progress counts the record in
    // full, even if it is cut short for the caller.
    if (length >= 5 && rec[3] == 0x00)
        m_dataBytesRead += rec[0];
    const std::size_t n = std::min<std::size_t>(length, maxBytes);
    std::memcpy(out, rec, n);
    return static_cast<std::uint16_t>(n);
}

bool CHexImage::Rewind()
{
    if (!m_snapshot)
        return false;
    m_copyOffset = 0;
    // Emptying the buffer goes with the offset of 0: bytes left from the old position would
    // otherwise be served as the image's beginning.
    m_bufferBegin = m_bufferEnd = 0;
    m_recordsRead = 0;
    m_dataBytesRead = 0;
    return true;
}

void CHexImage::GetCrcData(std::uint32_t& crcStart, std::uint32_t& crcLength, std::uint16_t& expectedCrc) const
{
    crcStart = m_info.crcStart;
    crcLength = m_info.crcLength;
    expectedCrc = m_info.expectedCrc;
}
