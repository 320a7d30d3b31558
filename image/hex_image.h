// The firmware image: an Intel HEX file chosen by the user, checked and
// scanned once for the image information its special records carry, then
// served record by record to the request builder.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class IFileChooser;
}

struct ImageInfo {
    std::uint32_t crcStart = 0;
    std::uint32_t crcLength = 0;
    std::uint16_t expectedCrc = 0xFFFF;
    std::uint8_t fwMajor = 0;
    std::uint8_t fwMinor = 0;
    std::uint8_t hwMajor = 0;
    std::uint8_t hwMinor = 0;
    std::uint32_t buildNumber = 0;
    std::int32_t recordCount = 0;
};

class CHexImage {
public:
    // Load offset of the version record, and its marker record's data.
    static constexpr std::uint16_t kVersionRecordOffset = 0xAFE0;
    // The longest record a well-formed line can give: 5 bytes around 255 data bytes.
    static constexpr std::size_t kMaxRecordBytes = 260;

    CHexImage() = default;
    ~CHexImage() = default;
    CHexImage(const CHexImage&) = delete;
    CHexImage& operator=(const CHexImage&) = delete;

    // The file choice used by SelectAndScan; without one the choice is cancelled.
    void SetFileChooser(platform::IFileChooser* chooser) { m_chooser = chooser; }

    // Lets the user choose a file, then loads it (ScanFile). False when the
    // choice was cancelled or the file was refused; the image loaded before
    // then stays exactly as it was.
    bool SelectAndScan();
    // The choice alone: the path the user picked, nothing when cancelled.
    std::optional<std::string> ChooseFile();

    // Opens, checks and scans the file at `path`. On success it becomes the
    // current image, positioned at its first line. On failure nothing
    // changes and LastError() says why.
    bool ScanFile(const std::string& path);

    // Reads the next record line and writes its bytes to `out`; at most
    // (maxChars - 1) / 2 bytes are written. Lines that are not records are
    // skipped. Returns 0 at the end of the file or without an open file.
    std::uint16_t ReadRecord(std::uint8_t* out, int maxChars);

    // Back to the first line; false when no file is open.
    bool Rewind();

    void GetCrcData(std::uint32_t& crcStart, std::uint32_t& crcLength, std::uint16_t& expectedCrc) const;

    bool IsOpen() const { return m_file != nullptr; }
    // Why the last load failed ("" after a cancelled choice or a success).
    const std::string& LastError() const { return m_lastError; }

    std::string m_path;
    ImageInfo m_info;
    // Record lines read since the last rewind; read by the progress query on
    // the window thread while the worker streams.
    std::atomic<std::int32_t> m_recordsRead{0};

private:
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

    FilePtr m_file;
    platform::IFileChooser* m_chooser = nullptr;
    std::string m_lastError;
    std::string m_line;  // the stream's line, kept to avoid an allocation per record
};

// Converts the hexadecimal digit pairs of `text` into bytes, stopping at the
// first pair that is not two hexadecimal digits or after `maxBytes` bytes.
// Returns the number of bytes written.
std::size_t ParseHexPairs(const char* text, std::uint8_t* out, std::size_t maxBytes);

// Checks one line of an Intel HEX file. Returns "" for a well-formed record or
// a blank line (only spaces, tabs, CR, LF), else a short description of the
// fault. `isRecord` tells which of the two a good line is.
std::string CheckHexLine(const std::string& line, bool& isRecord);
