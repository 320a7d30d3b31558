#include "protocol/image_evidence.h"

#include "image/hex_image.h"
#include "image/hex_record.h"
#include "protocol/crc16_erased.h"
#include "protocol/frame_codec.h"

#include <algorithm>

namespace protocol {

const char* CrcMethodName(CrcMethod method)
{
    switch (method) {
    case CrcMethod::Xmodem: return "CRC-16/XMODEM";
    case CrcMethod::CcittFalse: return "CRC-16/CCITT-FALSE";
    case CrcMethod::Unknown: break;
    }
    return "unknown";
}

const char* CrcMethodWord(CrcMethod method)
{
    switch (method) {
    case CrcMethod::Xmodem: return "xmodem";
    case CrcMethod::CcittFalse: return "ccitt-false";
    case CrcMethod::Unknown: break;
    }
    return "unknown";
}

bool ImageEvidence::RegionMatches(const FlashRegion& region, std::uint16_t deviceCrc) const
{
    switch (method) {
    case CrcMethod::Xmodem: return deviceCrc == region.crc;
    case CrcMethod::CcittFalse: return deviceCrc == region.ccittCrc;
    case CrcMethod::Unknown: break;
    }
    return false;
}

std::uint16_t ImageEvidence::RegionCrc(const FlashRegion& region) const
{
    return method == CrcMethod::CcittFalse ? region.ccittCrc : region.crc;
}

namespace {

// The CRC-16/XMODEM of one range, taken as the records come: kept flat in
// memory for the usual image, whose records write the range in rising
// order. A record that writes below what came before (an overlap, a file
// merged out of order) ends it: such an image is read again into placed
// bytes, which apply later writes over earlier ones.
class CRisingRangeCrc {
public:
    CRisingRangeCrc(std::uint32_t start, std::uint32_t length) : m_start(start), m_length(length) {}

    void Write(std::uint32_t address, const std::uint8_t* data, std::size_t length)
    {
        for (std::size_t i = 0; i < length && m_rising;) {
            const std::uint32_t offset = static_cast<std::uint32_t>(address + i) - m_start;
            if (offset >= m_length) {
                ++i;
                continue;
            }
            if (offset < m_done) {
                m_rising = false;
                return;
            }
            const std::size_t n = std::min<std::size_t>(length - i, std::size_t{m_length - offset});
            m_crc = Crc16ContinueErased(m_crc, offset - m_done);
            m_crc = Crc16ContinueBulk(m_crc, data + i, n);
            m_done = std::uint64_t{offset} + n;
            i += n;
        }
    }

    bool Rising() const { return m_rising; }
    std::uint16_t Xmodem() const { return Crc16ContinueErased(m_crc, m_length - m_done); }

private:
    std::uint32_t m_start;
    std::uint32_t m_length;
    std::uint64_t m_done = 0;  // offset into the range reached so far
    std::uint16_t m_crc = kXmodemStart;
    bool m_rising = true;
};

// The version record's bytes as the flash will hold them: every write
// over them, in file order, the last one winning.
class CVersionBytes {
public:
    CVersionBytes(std::uint32_t address, std::uint32_t length) : m_address(address), m_bytes(length, 0xFF) {}

    void Write(std::uint32_t address, const std::uint8_t* data, std::size_t length)
    {
        const std::uint64_t from = std::max<std::uint64_t>(address, m_address);
        const std::uint64_t to = std::min<std::uint64_t>(std::uint64_t{address} + length, m_address + m_bytes.size());
        for (std::uint64_t a = from; a < to; ++a)
            m_bytes[static_cast<std::size_t>(a - m_address)] = data[a - address];
    }

    const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }

private:
    std::uint64_t m_address;
    std::vector<std::uint8_t> m_bytes;
};

// Reads every record of the image from its start, each data record's
// bytes handed to `write` at the address the device puts them.
template <typename Write>
void ReadPlacedRecords(CHexImage& image, Write write)
{
    if (!image.Rewind())
        return;
    hexrecord::CPlacement placement;
    std::uint8_t record[CHexImage::kMaxRecordBytes];
    while (const std::uint16_t n = image.ReadRecord(record, 2 * CHexImage::kMaxRecordBytes + 1))
        placement.Apply(hexrecord::Record{record, n}, write);
    image.Rewind();
}

}  // namespace

ImageEvidence ExamineImage(CHexImage& image, std::size_t maxRegions)
{
    ImageEvidence e;
    e.hasCrcRecord = image.HasCrcRecord();
    e.hasVersionRecord = image.HasVersionRecord();
    image.GetCrcData(e.crcStart, e.crcLength, e.expectedCrc);
    const ImageInfo& info = image.m_info;
    e.versionAddress = info.versionAddress;
    e.versionLength = info.versionLength;

    // One read of the records for the usual image; a second only for the
    // parts whose records go back in the range, or write a byte outside it
    // twice.
    CRisingRangeCrc risingRange(e.crcStart, e.crcLength);
    CDisjointRegions disjointRegions(e.crcStart, e.crcLength, maxRegions);
    CVersionBytes versionBytes(e.versionAddress, e.versionLength);
    ReadPlacedRecords(image, [&](std::uint32_t address, const std::uint8_t* data, std::size_t count) {
        if (e.hasCrcRecord)
            risingRange.Write(address, data, count);
        disjointRegions.Write(address, data, count);
        versionBytes.Write(address, data, count);
    });
    const bool rangeAgain = e.hasCrcRecord && !risingRange.Rising();
    const bool regionsAgain = !disjointRegions.Disjoint();
    CPlacedBytes placed;
    if (rangeAgain || regionsAgain) {
        CRangeBytes range(e.crcStart, e.crcLength);
        ReadPlacedRecords(image, [&](std::uint32_t address, const std::uint8_t* data, std::size_t count) {
            // Only the part read again is kept: the range's bytes, the
            // bytes outside it, or both.
            if (rangeAgain && regionsAgain)
                placed.Write(address, data, count);
            else if (rangeAgain)
                range.Write(address, data, count);
            else
                ForEachOutsidePiece(e.crcStart, e.crcLength, address, count,
                                    [&](std::uint32_t at, std::size_t offset, std::size_t n) {
                                        placed.Write(at, data + offset, n);
                                    });
        });
        if (rangeAgain)
            e.xmodemCrc = regionsAgain ? placed.Crc(e.crcStart, e.crcLength, kXmodemStart) : range.Crc(kXmodemStart);
    }
    if (regionsAgain) {
        e.regions = RegionsOfPlacedBytes(placed, e.crcStart, e.crcLength, maxRegions, e.tooManyRegions);
    } else {
        e.regions = disjointRegions.Regions();
        e.tooManyRegions = disjointRegions.TooMany();
    }

    if (e.hasVersionRecord) {
        const hexrecord::VersionFields fields = hexrecord::ReadVersionFields(versionBytes.Bytes().data());
        std::copy(std::begin(fields.version), std::end(fields.version), e.version);
        e.build = fields.build;
    } else {
        // No version record: the values the image information holds.
        e.version[0] = info.fwMajor;
        e.version[1] = info.fwMinor;
        e.version[2] = info.hwMajor;
        e.version[3] = info.hwMinor;
        e.build = info.buildNumber;
    }
    if (e.hasCrcRecord) {
        if (!rangeAgain)
            e.xmodemCrc = risingRange.Xmodem();
        e.ccittCrc = CcittFalseFromXmodem(e.xmodemCrc, e.crcLength);
        e.method = e.xmodemCrc == e.expectedCrc  ? CrcMethod::Xmodem
                   : e.ccittCrc == e.expectedCrc ? CrcMethod::CcittFalse
                                                 : CrcMethod::Unknown;
    }
    return e;
}

}  // namespace protocol
