#include "protocol/image_evidence.h"

#include "image/hex_image.h"
#include "protocol/crc16_erased.h"
#include "protocol/device_addressing.h"
#include "protocol/frame_codec.h"

#include <algorithm>

namespace protocol {

const char* CrcMethodName(CrcMethod method)
{
    switch (method) {
    case CrcMethod::Xmodem: return "CRC-16/XMODEM";
    case CrcMethod::CcittFalse: return "CRC-16/CCITT-FALSE";
    case CrcMethod::Either: return "CRC-16/XMODEM or CRC-16/CCITT-FALSE";
    case CrcMethod::Unknown: break;
    }
    return "unknown";
}

const char* CrcMethodWord(CrcMethod method)
{
    switch (method) {
    case CrcMethod::Xmodem: return "xmodem";
    case CrcMethod::CcittFalse: return "ccitt-false";
    case CrcMethod::Either: return "either";
    case CrcMethod::Unknown: break;
    }
    return "unknown";
}

CRangeBytes::CRangeBytes(std::uint32_t start, std::uint32_t length) : m_start(start), m_length(length) {}

void CRangeBytes::Write(std::uint32_t address, const std::uint8_t* data, std::size_t length)
{
    for (std::size_t i = 0; i < length;) {
        // The offset into the range; addresses below the start wrap far
        // past its end, so they fall outside.
        const std::uint32_t offset = static_cast<std::uint32_t>(address + i) - m_start;
        if (offset >= m_length) {
            ++i;
            continue;
        }
        const std::uint32_t inPage = offset % kPageSize;
        const std::size_t n = std::min<std::size_t>({length - i, kPageSize - inPage, std::size_t{m_length - offset}});
        auto& page = m_pages[offset / kPageSize];
        if (page.empty())
            page.assign(kPageSize, 0xFF);
        std::copy(data + i, data + i + n, page.begin() + inPage);
        i += n;
    }
}

std::uint16_t CRangeBytes::Crc(std::uint16_t start) const
{
    std::uint16_t crc = start;
    std::uint64_t done = 0;  // offset into the range reached so far
    for (const auto& [page, bytes] : m_pages) {
        const std::uint64_t pageStart = std::uint64_t{page} * kPageSize;
        crc = Crc16ContinueErased(crc, pageStart - done);
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kPageSize, m_length - pageStart));
        crc = Crc16Continue(crc, bytes.data(), n);
        done = pageStart + n;
    }
    return Crc16ContinueErased(crc, m_length - done);
}

bool ImageEvidence::RegionMatches(const FlashRegion& region, std::uint16_t deviceCrc) const
{
    switch (method) {
    case CrcMethod::Xmodem: return deviceCrc == region.crc;
    case CrcMethod::CcittFalse: return deviceCrc == region.ccittCrc;
    case CrcMethod::Either: return deviceCrc == region.crc || deviceCrc == region.ccittCrc;
    case CrcMethod::Unknown: break;
    }
    return false;
}

std::uint16_t ImageEvidence::RegionCrc(const FlashRegion& region) const
{
    return method == CrcMethod::CcittFalse ? region.ccittCrc : region.crc;
}

namespace {

// The CRC of one range by both start values, taken as the records come:
// kept flat in memory for the usual image, whose records write the range
// in rising order. A record that writes below what came before (an
// overlap, a file merged out of order) ends it: such an image is read
// again into a CRangeBytes, which applies later writes over earlier ones.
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
            for (std::uint16_t& crc : m_crc) {
                crc = Crc16ContinueErased(crc, offset - m_done);
                crc = Crc16Continue(crc, data + i, static_cast<std::uint32_t>(n));
            }
            m_done = std::uint64_t{offset} + n;
            i += n;
        }
    }

    bool Rising() const { return m_rising; }
    std::uint16_t Xmodem() const { return Crc16ContinueErased(m_crc[0], m_length - m_done); }
    std::uint16_t CcittFalse() const { return Crc16ContinueErased(m_crc[1], m_length - m_done); }

private:
    std::uint32_t m_start;
    std::uint32_t m_length;
    std::uint64_t m_done = 0;  // offset into the range reached so far
    std::uint16_t m_crc[2] = {kXmodemStart, kCcittFalseStart};
    bool m_rising = true;
};

// Reads every record of the image from its start, each record's bytes
// handed to `write` at the address the device puts them.
template <typename OnRecord, typename Write>
void ReadPlacedRecords(CHexImage& image, OnRecord onRecord, Write write)
{
    if (!image.Rewind())
        return;
    CDeviceAddressing addressing;
    std::uint8_t record[CHexImage::kMaxRecordBytes];
    while (const std::uint16_t n = image.ReadRecord(record, 2 * CHexImage::kMaxRecordBytes + 1)) {
        onRecord(record, n);
        addressing.Apply(record, n, write);
    }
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
    e.version[0] = info.fwMajor;
    e.version[1] = info.fwMinor;
    e.version[2] = info.hwMajor;
    e.version[3] = info.hwMinor;
    e.build = info.buildNumber;
    e.versionAddress = info.versionAddress;
    e.versionLength = info.versionLength;

    CFlashRegions regions(e.crcStart, e.crcLength, maxRegions);
    CRisingRangeCrc rising(e.crcStart, e.crcLength);
    ReadPlacedRecords(
        image, [&regions](const std::uint8_t* record, std::uint16_t n) { regions.AddRecord(record, n); },
        [&rising, &e](std::uint32_t address, const std::uint8_t* data, std::size_t count) {
            if (e.hasCrcRecord)
                rising.Write(address, data, count);
        });
    e.regions = regions.Regions();
    e.tooManyRegions = regions.TooMany();
    if (e.hasCrcRecord) {
        e.xmodemCrc = rising.Xmodem();
        e.ccittCrc = rising.CcittFalse();
        if (!rising.Rising()) {
            CRangeBytes range(e.crcStart, e.crcLength);
            ReadPlacedRecords(
                image, [](const std::uint8_t*, std::uint16_t) {},
                [&range](std::uint32_t address, const std::uint8_t* data, std::size_t count) {
                    range.Write(address, data, count);
                });
            e.xmodemCrc = range.Crc(kXmodemStart);
            e.ccittCrc = range.Crc(kCcittFalseStart);
        }
        const bool xmodem = e.xmodemCrc == e.expectedCrc;
        const bool ccitt = e.ccittCrc == e.expectedCrc;
        e.method = xmodem && ccitt ? CrcMethod::Either
                   : xmodem        ? CrcMethod::Xmodem
                   : ccitt         ? CrcMethod::CcittFalse
                                   : CrcMethod::Unknown;
    }
    return e;
}

}  // namespace protocol
