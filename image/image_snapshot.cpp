#include "image/image_snapshot.h"

#include "image/hex_image.h"
#include "platform/file_open.h"
#include "platform/format.h"
#include "platform/line_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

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

std::string WriteFailure()
{
    return std::string("Cannot write the private copy of the image: ") + std::strerror(errno);
}

}  // namespace

std::shared_ptr<const CImageSnapshot> CImageSnapshot::TakeFile(const std::string& path,
                                                                IImageScanObserver* observer, std::string& error)
{
    std::string why;
    std::unique_ptr<std::FILE, FileCloser> file(platform::OpenRegularFile(path, why));
    if (!file) {
        error = "Cannot open " + path + ": " + why;
        return nullptr;
    }
    auto snapshot = std::make_shared<CImageSnapshot>(Key());
    if (!snapshot->Take(file.get(), path, observer, error))
        return nullptr;
    return snapshot;
}

bool CImageSnapshot::Take(std::FILE* file, const std::string& path, IImageScanObserver* observer,
                          std::string& error)
{
    std::string why;
    m_copy.reset(platform::OpenPrivateScratchFile(why));
    if (!m_copy) {
        error = "Cannot make a private copy of the image: " + why;
        return false;
    }
    // One pass checks every line, scans for the special records, copies
    // the records and shows the observer every byte and record.
    ImageInfo info;  // crc 0/0/0xFFFF, versions 0.0 and build 0 unless a record says otherwise
    bool armed = false;
    bool scanning = true;  // the count ends at the CRC record
    bool anyRecord = false;
    std::uint32_t base = 0;  // the address base, as the device applies type 02 and 04 records
    platform::CLineReader lines(file, CHexImage::kMaxLineChars);
    if (observer)
        lines.SetBlockObserver([observer](const char* data, std::size_t length) { observer->FileBytes(data, length); });
    std::string_view line;
    std::uint8_t rec[CHexImage::kMaxRecordBytes];
    long lineNumber = 0;
    while (lines.Next(line)) {
        ++lineNumber;
        if (line.size() > CHexImage::kMaxLineChars) {
            error = platform::FormatPrintf("Line %ld: longer than %zu characters", lineNumber, CHexImage::kMaxLineChars);
            return false;
        }
        bool isRecord = false;
        std::size_t n = 0;
        const std::string fault = CheckHexLine(line, rec, n, isRecord);
        if (!fault.empty()) {
            error = platform::FormatPrintf("Line %ld: %s", lineNumber, fault.c_str());
            return false;
        }
        if (!isRecord)
            continue;
        if (observer) {
            std::string refusal = observer->Record(lineNumber, rec, n);
            if (!refusal.empty()) {
                error = std::move(refusal);
                return false;
            }
        }
        anyRecord = true;
        const std::uint16_t length = static_cast<std::uint16_t>(n);
        if (std::fwrite(&length, sizeof length, 1, m_copy.get()) != 1 || std::fwrite(rec, 1, n, m_copy.get()) != n) {
            error = WriteFailure();
            return false;
        }
        m_copySize += sizeof length + n;
        if (!scanning)
            continue;
        if (IsVersionMarker(rec, n)) {
            armed = true;
        } else if (armed && TakeVersionRecord(rec, n, info)) {
            armed = false;
            m_hasVersionRecord = true;
            info.versionAddress = base + CHexImage::kVersionRecordOffset;
            info.versionLength = rec[0];
        }
        if ((rec[3] == 0x02 || rec[3] == 0x04) && rec[0] >= 2)
            base = static_cast<std::uint32_t>((rec[4] << 8) | rec[5]) << (rec[3] == 0x02 ? 4 : 16);
        ++info.recordCount;
        if (rec[3] == 0x00)
            m_countedDataBytes += rec[0];
        if (IsCrcRecord(rec, n)) {
            info.crcStart = Le32(rec + 4);
            info.crcLength = Le32(rec + 8);
            info.expectedCrc = static_cast<std::uint16_t>(rec[12] | (rec[13] << 8));
            m_hasCrcRecord = true;
            scanning = false;
        }
    }
    if (lines.Failed()) {
        error = "Read error in " + path;
        return false;
    }
    if (!anyRecord) {
        error = "The file holds no record";
        return false;
    }
    if (std::fflush(m_copy.get()) != 0) {
        error = WriteFailure();
        return false;
    }
    m_info = info;
    return true;
}

std::size_t CImageSnapshot::ReadCopy(std::uint64_t offset, void* out, std::size_t length) const
{
    if (offset >= m_copySize)
        return 0;
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length, m_copySize - offset));
    return platform::ReadFileAt(m_copy.get(), offset, out, wanted);
}
