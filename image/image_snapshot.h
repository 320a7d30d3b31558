// A firmware image file taken once: every line checked, the special
// records scanned for the image information, and the records copied into a
// private scratch file that no other program can see or change. Once taken
// it does not change, and any number of readers (one per device session)
// read the copy at the same time, each from its own position: every device
// of a run gets exactly the bytes that were checked, whatever happens to
// the file on disk meanwhile.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

struct ImageInfo {
    std::uint32_t crcStart = 0;
    std::uint32_t crcLength = 0;
    std::uint16_t expectedCrc = 0xFFFF;
    std::uint8_t fwMajor = 0;
    std::uint8_t fwMinor = 0;
    std::uint8_t hwMajor = 0;
    std::uint8_t hwMinor = 0;
    std::uint32_t buildNumber = 0;
    // Where the device puts the version record's data bytes (the record's
    // offset on the address base that type 02 and 04 records set), and how
    // many there are; 0 bytes without a version record.
    std::uint32_t versionAddress = 0;
    std::uint32_t versionLength = 0;
    std::int32_t recordCount = 0;
};

// What else looks at the file during the one pass that takes it.
class IImageScanObserver {
public:
    virtual ~IImageScanObserver() = default;
    // Every byte of the file, in order, as it is read (for a digest of
    // exactly what was checked).
    virtual void FileBytes(const char* data, std::size_t length) = 0;
    // Every record, once its line has passed the check, with its line
    // number. A non-empty answer refuses the file with that reason.
    virtual std::string Record(long line, const std::uint8_t* record, std::size_t length) = 0;
};

class CImageSnapshot {
public:
    // Opens `path` as a regular file (never waiting on a FIFO or a device)
    // and takes it. nullptr when the file is refused, with the reason in
    // `error` ("Cannot open ...", "Line 12: ...", "The file holds no record").
    static std::shared_ptr<const CImageSnapshot> TakeFile(const std::string& path, IImageScanObserver* observer,
                                                          std::string& error);

    const ImageInfo& Info() const { return m_info; }
    bool HasCrcRecord() const { return m_hasCrcRecord; }
    bool HasVersionRecord() const { return m_hasVersionRecord; }
    // The data bytes of the records counted in recordCount (those through
    // the CRC record): what the progress of a programming run counts up to.
    std::uint64_t CountedDataBytes() const { return m_countedDataBytes; }
    // The copy: each record as a 16-bit length (host order) and its bytes,
    // in file order.
    std::uint64_t CopySize() const { return m_copySize; }
    // Up to `length` bytes of the copy at `offset`; any thread may read at
    // any time. Returns the bytes read (fewer at its end).
    std::size_t ReadCopy(std::uint64_t offset, void* out, std::size_t length) const;

    CImageSnapshot(const CImageSnapshot&) = delete;
    CImageSnapshot& operator=(const CImageSnapshot&) = delete;

    // Made only by TakeFile.
    class Key {
        friend class CImageSnapshot;
        Key() = default;
    };
    explicit CImageSnapshot(Key) {}

private:
    bool Take(std::FILE* file, const std::string& path, IImageScanObserver* observer, std::string& error);

    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, FileCloser> m_copy;  // unlinked: gone once closed
    ImageInfo m_info;
    bool m_hasCrcRecord = false;
    bool m_hasVersionRecord = false;
    std::uint64_t m_countedDataBytes = 0;
    std::uint64_t m_copySize = 0;
};
