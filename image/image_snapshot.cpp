/*
 * Turns an image file into a checked private copy in a single pass. TakeFile opens the source and
 * Take reads it line by line: each record is checked, offered to the observer, appended to the
 * scratch file and, up to and including the CRC record, used to fill the image information. A
 * failure on the way sets the error text and no snapshot comes out. ReadCopy serves the finished
 * copy by offset, so it relies on Take having succeeded.
 */
#include "image/image_snapshot.h"

#include "image/hex_image.h"
#include "image/hex_record.h"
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

// Reads errno, so call it straight after the failed write, before another call can change it.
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
    // make_shared needs a public constructor; the Key argument, which only this class can make,
    // keeps others from using it.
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
    // Set by a version marker and kept through other records until a version record uses it up. A
    // later marker and version record replace the earlier fields.
    bool armed = false;
    bool scanning = true;  // the count ends at the CRC record
    bool anyRecord = false;
    hexrecord::CPlacement placement;  // the address base, as the device applies type 02 and 04 records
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
        // A record of 21 bytes adds 23 to the copy: two for the length, then the bytes.
        const std::uint16_t length = static_cast<std::uint16_t>(n);
        if (std::fwrite(&length, sizeof length, 1, m_copy.get()) != 1 || std::fwrite(rec, 1, n, m_copy.get()) != n) {
            error = WriteFailure();
            return false;
        }
        m_copySize += sizeof length + n;
        // Records after the CRC record are still checked, observed and copied, but no longer
        // counted or scanned.
        if (!scanning)
            continue;
        const hexrecord::Record record{rec, n};
        if (hexrecord::IsVersionMarker(record)) {
            armed = true;
        } else if (armed && hexrecord::IsVersionRecord(record)) {
            armed = false;
            m_hasVersionRecord = true;
            const hexrecord::VersionFields fields = hexrecord::ReadVersionFields(record.Data());
            info.fwMajor = fields.version[0];
            info.fwMinor = fields.version[1];
            info.hwMajor = fields.version[2];
            info.hwMinor = fields.version[3];
            info.buildNumber = fields.build;
            info.versionAddress = placement.Address(record);
            info.versionLength = record.LengthByte();
        }
        // Runs for the marker too: it sets the base to 0xA0000, so a version record right behind
        // it lies at 0xAAFE0.
        placement.TakeBase(record);
        ++info.recordCount;
        if (record.Type() == hexrecord::kData)
            m_countedDataBytes += record.LengthByte();
        if (hexrecord::IsCrcRecord(record)) {
            const hexrecord::CrcFields crc = hexrecord::ReadCrcFields(record);
            info.crcStart = crc.start;
            info.crcLength = crc.length;
            info.expectedCrc = crc.expected;
            m_hasCrcRecord = true;
            scanning = false;
        }
    }
    // The loop ends on a read error as well as at the end of the file, so a partly read file must
    // be turned away here.
    if (lines.Failed()) {
        error = "Read error in " + path;
        return false;
    }
    if (!anyRecord) {
        error = "The file holds no record";
        return false;
    }
    // Buffered bytes may fail to reach the disk only now, so the flush is checked before the copy
    // counts as complete.
    if (std::fflush(m_copy.get()) != 0) {
        error = WriteFailure();
        return false;
    }
    m_info = info;
    return true;
}

std::size_t CImageSnapshot::ReadCopy(std::uint64_t offset, void* out, std::size_t length) const
{
    // The early return keeps the subtraction below from wrapping. With a copy of 100 bytes, 64
    // wanted at offset 90 become 10.
    if (offset >= m_copySize)
        return 0;
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length, m_copySize - offset));
    return platform::ReadFileAt(m_copy.get(), offset, out, wanted);
}
