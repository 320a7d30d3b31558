// The firmware image: an Intel HEX file chosen by the user, checked and
// scanned once for the image information its special records carry, then
// served record by record to the request builder. The records are served
// from the snapshot taken while the file was checked (image_snapshot.h), so
// what is sent is exactly what was checked, whatever happens to the file on
// disk meanwhile; several images (one per device) may share one snapshot.
#pragma once
#include "image/hex_record.h"
#include "image/image_snapshot.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class IFileChooser;
}

class CHexImage {
public:
    // Load offset of the version record.
    static constexpr std::uint16_t kVersionRecordOffset = hexrecord::kVersionRecordOffset;
    // The longest record a well-formed line can give: 5 bytes around 255 data bytes.
    static constexpr std::size_t kMaxRecordBytes = 260;
    // The longest line taken: a record's 521 characters with ample room for
    // trailing blanks. Anything longer is no image line.
    static constexpr std::size_t kMaxLineChars = 1024;

    CHexImage() = default;
    ~CHexImage() = default;
    CHexImage(const CHexImage&) = delete;
    CHexImage& operator=(const CHexImage&) = delete;

    // The file choice used by SelectAndScan; without one the choice is cancelled.
    void SetFileChooser(platform::IFileChooser* chooser) { m_chooser = chooser; }

    // Lets the user choose a file, then loads it (ScanFile). False when the
    // choice was cancelled (the image loaded before stays as it was) or the
    // file was refused (then no image is loaded).
    bool SelectAndScan();
    // The choice alone: the path the user picked, nothing when cancelled.
    std::optional<std::string> ChooseFile();

    // Opens, checks and scans the file at `path` (a regular file only). On
    // success it becomes the current image, positioned at its first record.
    // On failure no image is loaded any more (a refused file must not leave
    // an earlier one armed for flashing) and LastError() says why.
    bool ScanFile(const std::string& path);
    // Makes a snapshot taken before the current image, positioned at its
    // first record; `path` names it in the log. Nothing is read from disk.
    void UseSnapshot(std::shared_ptr<const CImageSnapshot> snapshot, const std::string& path);
    // The snapshot served (nullptr without an image).
    const std::shared_ptr<const CImageSnapshot>& Snapshot() const { return m_snapshot; }
    // Forgets the loaded image: no file, no records, the CRC data of an
    // image without a CRC record.
    void Unload();

    // Writes the bytes of the next record to `out`; at most (maxChars - 1) / 2
    // bytes are written. Blank lines of the file are not records and are
    // skipped. Returns 0 at the end of the image or without an image.
    std::uint16_t ReadRecord(std::uint8_t* out, int maxChars);

    // Back to the first line; false when no file is open.
    bool Rewind();

    void GetCrcData(std::uint32_t& crcStart, std::uint32_t& crcLength, std::uint16_t& expectedCrc) const;

    bool IsOpen() const { return m_snapshot != nullptr; }
    // Whether the loaded image carries a CRC record (without one the device
    // cannot be asked to verify it) and a version record.
    bool HasCrcRecord() const { return m_hasCrcRecord; }
    bool HasVersionRecord() const { return m_hasVersionRecord; }
    // Why the last load failed ("" after a cancelled choice or a success).
    const std::string& LastError() const { return m_lastError; }

    std::string m_path;
    ImageInfo m_info;
    // Record lines read since the last rewind; read by the progress query on
    // the window thread while the worker streams.
    std::atomic<std::int32_t> m_recordsRead{0};
    // The data bytes of the data records among them, read the same way:
    // the bytes done of a programming run.
    std::atomic<std::uint64_t> m_dataBytesRead{0};

private:
    // A refusal: no image loaded any more, and the reason.
    bool Refuse(std::string reason);
    // Makes at least `count` bytes of the copy stand in the read buffer
    // from its start position; false when the copy has fewer left.
    bool Buffered(std::size_t count);

    std::shared_ptr<const CImageSnapshot> m_snapshot;
    // This reader's position in the snapshot's copy, and a block of the
    // copy read ahead: [m_bufferBegin, m_bufferEnd) of m_buffer holds the
    // bytes from m_copyOffset on.
    std::uint64_t m_copyOffset = 0;
    std::unique_ptr<std::uint8_t[]> m_buffer;
    std::size_t m_bufferBegin = 0;
    std::size_t m_bufferEnd = 0;
    platform::IFileChooser* m_chooser = nullptr;
    std::string m_lastError;
    bool m_hasCrcRecord = false;
    bool m_hasVersionRecord = false;
};

// Converts the hexadecimal digit pairs of `text` into bytes, stopping at the
// first pair that is not two hexadecimal digits or after `maxBytes` bytes.
// Returns the number of bytes written.
std::size_t ParseHexPairs(const char* text, std::uint8_t* out, std::size_t maxBytes);

// Checks one line of an Intel HEX file. Returns "" for a well-formed record or
// a blank line (only spaces, tabs, CR, LF), else a short description of the
// fault. `isRecord` tells which of the two a good line is; for a record its
// bytes are in `record` (room for CHexImage::kMaxRecordBytes) and their
// count in `bytes`.
std::string CheckHexLine(std::string_view line, std::uint8_t* record, std::size_t& bytes, bool& isRecord);
