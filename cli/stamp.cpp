#include "cli/stamp.h"

#include "cli/flash_bytes.h"
#include "cli/loader_session.h"
#include "cli/run_image.h"
#include "cli/run_output.h"
#include "cli/sha256.h"
#include "image/hex_image.h"
#include "platform/file_replace.h"
#include "platform/format.h"
#include "platform/path_text.h"
#include "protocol/log_lines.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <limits>
#include <string_view>
#include <vector>

namespace {

// Where the TQX-5 reads the version record: behind the version marker (an
// extended linear address record of 0x000A), at offset 0xAFE0.
constexpr std::uint8_t kMarkerData[2] = {0x00, 0x0A};
constexpr std::uint32_t kVersionAddress = (std::uint32_t{0x000A} << 16) + CHexImage::kVersionRecordOffset;
constexpr std::uint32_t kVersionBytes = 16;

const char* MethodName(CrcMethod method)
{
    return method == CrcMethod::Xmodem ? "CRC-16/XMODEM" : "CRC-16/CCITT-FALSE";
}

std::uint16_t MethodStart(CrcMethod method)
{
    return method == CrcMethod::Xmodem ? 0x0000 : 0xFFFF;
}

enum class Role { Other, VersionMarker, VersionRecord, CrcRecord };

struct HexLine {
    std::string_view text;  // with its line end, as the file has it
    std::vector<std::uint8_t> record;  // empty for a blank line
    Role role = Role::Other;
    bool dropped = false;  // left out of the output (--replace)

    std::uint8_t Type() const { return record[3]; }
    std::uint16_t Offset() const { return static_cast<std::uint16_t>((record[1] << 8) | record[2]); }
    const std::uint8_t* Data() const { return record.data() + 4; }
    std::size_t Count() const { return record[0]; }
    bool SetsBase() const { return !record.empty() && (Type() == 0x02 || Type() == 0x04) && Count() >= 2; }
    bool IsData() const { return !record.empty() && Type() == 0x00 && Count() > 0; }
};

// The records the loader's scan and the TQX-5 read as special, recognised
// by the same rules (image_snapshot.cpp), but over the whole file: a
// version record after a CRC record still reaches the device's flash.
bool IsVersionMarker(const HexLine& l)
{
    return l.record.size() >= 6 && l.Type() == 0x04 && l.Count() == 2 && l.Data()[0] == kMarkerData[0] &&
           l.Data()[1] == kMarkerData[1];
}

bool IsVersionRecord(const HexLine& l)
{
    return l.record.size() >= 5 + 14 && l.Type() == 0x00 && l.Offset() == CHexImage::kVersionRecordOffset;
}

bool IsCrcRecord(const HexLine& l)
{
    return l.record.size() >= 14 && l.Count() == 10 && l.Type() == 0xFA;
}

std::uint32_t NewBase(const HexLine& l)
{
    const std::uint32_t value = static_cast<std::uint32_t>((l.Data()[0] << 8) | l.Data()[1]);
    return l.Type() == 0x02 ? value << 4 : value << 16;
}

std::string RecordText(std::uint8_t type, std::uint16_t offset, const std::vector<std::uint8_t>& data,
                       const std::string& lineEnd)
{
    unsigned sum = static_cast<unsigned>(data.size()) + (offset >> 8) + (offset & 0xFF) + type;
    std::string text = platform::FormatPrintf(":%02X%04X%02X", static_cast<unsigned>(data.size()), offset, type);
    for (const std::uint8_t b : data) {
        text += platform::FormatPrintf("%02X", b);
        sum += b;
    }
    return text + platform::FormatPrintf("%02X", (0x100 - (sum & 0xFF)) & 0xFF) + lineEnd;
}

std::vector<std::uint8_t> Le(std::uint32_t value, int bytes)
{
    std::vector<std::uint8_t> out;
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return out;
}

// The version record's 16 data bytes: of each group of four the TQX-5 reads
// the first two (firmware version, hardware version, the build number's low
// half, its high half).
std::vector<std::uint8_t> VersionData(const StampRequest& r)
{
    const std::uint32_t b = r.build;
    return {r.firmware[0], r.firmware[1], 0, 0, r.hardware[0], r.hardware[1], 0, 0,
            static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(b >> 8), 0, 0,
            static_cast<std::uint8_t>(b >> 16), static_cast<std::uint8_t>(b >> 24), 0, 0};
}

std::string Hex(std::uint64_t value)
{
    return platform::FormatPrintf("0x%08llX", static_cast<unsigned long long>(value));
}

// The input cut into lines, each record parsed (every line was checked when
// the file was taken).
std::vector<HexLine> SplitLines(const std::string& text)
{
    std::vector<HexLine> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t lf = text.find('\n', at);
        const std::size_t end = lf == std::string::npos ? text.size() : lf + 1;
        HexLine line;
        line.text = std::string_view(text).substr(at, end - at);
        std::uint8_t record[CHexImage::kMaxRecordBytes];
        std::size_t n = 0;
        bool isRecord = false;
        if (CheckHexLine(line.text, record, n, isRecord).empty() && isRecord)
            line.record.assign(record, record + n);
        lines.push_back(std::move(line));
        at = end;
    }
    return lines;
}

struct SpecialRecords {
    std::vector<std::string> found;  // "a version record at line 12"
    // A data record that the loader takes for the version record (it sits
    // at offset 0xAFE0 while a version marker is in force) although an
    // address record since the marker put it elsewhere: application data,
    // which --replace does not take out. 0: none.
    long misplacedLine = 0;
    std::uint32_t misplacedAddress = 0;
};

// Marks the special records and says which there are.
SpecialRecords FindSpecialRecords(std::vector<HexLine>& lines)
{
    SpecialRecords special;
    std::vector<std::string>& found = special.found;
    std::size_t armedBy = lines.size();
    std::uint32_t base = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        HexLine& l = lines[i];
        if (l.record.empty())
            continue;
        if (l.SetsBase())
            base = NewBase(l);
        if (IsVersionMarker(l)) {
            armedBy = i;
        } else if (armedBy < lines.size() && IsVersionRecord(l)) {
            l.role = Role::VersionRecord;
            lines[armedBy].role = Role::VersionMarker;
            armedBy = lines.size();
            const std::uint32_t address = base + l.Offset();
            found.push_back(address == kVersionAddress
                                ? platform::FormatPrintf("a version record at line %zu", i + 1)
                                : platform::FormatPrintf("a version record at line %zu (at 0x%08X)", i + 1, address));
            if (address != kVersionAddress && !special.misplacedLine) {
                special.misplacedLine = static_cast<long>(i + 1);
                special.misplacedAddress = address;
            }
        }
        if (IsCrcRecord(l)) {
            l.role = Role::CrcRecord;
            found.push_back(platform::FormatPrintf("a CRC record at line %zu", i + 1));
        }
    }
    return special;
}

// --replace: the version and CRC records go, and each version marker that
// armed a version record, unless a data record that stays takes its address
// from it. Returns the lines taken out.
std::vector<long> DropSpecialRecords(std::vector<HexLine>& lines)
{
    std::vector<long> dropped;
    for (HexLine& l : lines)
        l.dropped = l.role == Role::VersionRecord || l.role == Role::CrcRecord;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].role != Role::VersionMarker)
            continue;
        bool needed = false;
        for (std::size_t j = i + 1; j < lines.size() && !lines[j].SetsBase(); ++j)
            needed = needed || (lines[j].IsData() && !lines[j].dropped);
        lines[i].dropped = !needed;
    }
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].dropped)
            dropped.push_back(static_cast<long>(i + 1));
    return dropped;
}

// What the application (every data record that stays) writes.
struct ApplicationBytes {
    CFlashBytes bytes;
    std::uint64_t lowest = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t highest = 0;  // the last byte's address
    bool any = false;
    // The first bytes it writes where the version record goes.
    long versionClashLine = 0;
    std::uint64_t clashFirst = 0;
    std::uint64_t clashLast = 0;
};

void CollectApplication(const std::vector<HexLine>& lines, ApplicationBytes& app)
{
    std::uint32_t base = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const HexLine& l = lines[i];
        if (l.SetsBase())
            base = NewBase(l);  // a dropped marker sets no kept record's base
        if (!l.IsData() || l.dropped)
            continue;
        // The image was taken: no record runs past the end of the 4 GiB.
        const std::uint64_t start = std::uint64_t{base} + l.Offset();
        const std::uint64_t last = start + l.Count() - 1;
        app.bytes.Write(static_cast<std::uint32_t>(start), l.Data(), l.Count());
        app.lowest = std::min(app.lowest, start);
        app.highest = std::max(app.highest, last);
        app.any = true;
        const std::uint64_t clashFirst = std::max<std::uint64_t>(start, kVersionAddress);
        const std::uint64_t clashLast = std::min<std::uint64_t>(last, kVersionAddress + kVersionBytes - 1);
        if (clashFirst <= clashLast && !app.versionClashLine) {
            app.versionClashLine = static_cast<long>(i + 1);
            app.clashFirst = clashFirst;
            app.clashLast = clashLast;
        }
    }
}

// The CRC record's range: the one asked for, or the application's own.
// False with the reason when it cannot be used.
bool ChooseRange(const StampRequest& r, const ApplicationBytes& app, std::uint32_t& start, std::uint32_t& length,
                 std::string& error)
{
    if (!r.rangeStart) {
        const std::uint64_t span = app.highest - app.lowest + 1;
        if (span > 0xFFFFFFFF) {
            error = r.input + " writes from " + Hex(app.lowest) + " to " + Hex(app.highest) +
                    ": a CRC range of the whole 4 GiB does not fit the CRC record, whose length has 32 bits";
            return false;
        }
        start = static_cast<std::uint32_t>(app.lowest);
        length = static_cast<std::uint32_t>(span);
        return true;
    }
    start = *r.rangeStart;
    length = r.rangeLength;
    const std::uint64_t last = std::uint64_t{start} + length - 1;
    if (app.lowest < start || app.highest > last) {
        error = "the CRC range " + Hex(start) + "-" + Hex(last) +
                " leaves out bytes the application writes: it writes from " + Hex(app.lowest) + " to " +
                Hex(app.highest) + ", and the device's CRC must cover all of it";
        return false;
    }
    return true;
}

std::string LineEndOf(const std::vector<HexLine>& lines)
{
    for (const HexLine& l : lines)
        if (!l.text.empty() && l.text.back() == '\n')
            return l.text.size() >= 2 && l.text[l.text.size() - 2] == '\r' ? "\r\n" : "\n";
    return "\r\n";  // what objcopy writes
}

struct Stamped {
    std::string text;
    long versionLine = 0;
    long crcLine = 0;
};

// The output: every line that stays, as the input has it, with the version
// marker, the version record and the CRC record before the end-of-file
// record (or at the end of a file without one).
Stamped Assemble(const std::vector<HexLine>& lines, const std::string& versionText, std::uint32_t start,
                 std::uint32_t length, std::uint16_t crc)
{
    const std::string lineEnd = LineEndOf(lines);
    std::size_t insertAt = lines.size();
    for (std::size_t i = 0; i < lines.size() && insertAt == lines.size(); ++i)
        if (!lines[i].record.empty() && !lines[i].dropped && lines[i].Type() == 0x01)
            insertAt = i;
    // The marker moves the address base for what follows it: a data record
    // after the end-of-file record that relied on the base before gets it
    // back.
    std::string restoreBase;
    const HexLine* lastBase = nullptr;
    for (std::size_t i = 0; i < insertAt; ++i)
        if (!lines[i].dropped && lines[i].SetsBase())
            lastBase = &lines[i];
    for (std::size_t i = insertAt; i < lines.size() && !lines[i].SetsBase(); ++i) {
        if (lines[i].IsData() && !lines[i].dropped) {
            restoreBase = lastBase ? RecordText(lastBase->Type(), lastBase->Offset(),
                                                std::vector<std::uint8_t>(lastBase->Data(), lastBase->Data() + 2),
                                                lineEnd)
                                   : RecordText(0x04, 0, {0x00, 0x00}, lineEnd);
            break;
        }
    }
    // The CRC record: start, length (4 bytes each) and CRC (2 bytes), least significant first.
    std::vector<std::uint8_t> crcData = Le(start, 4);
    const std::vector<std::uint8_t> lengthBytes = Le(length, 4);
    const std::vector<std::uint8_t> crcBytes = Le(crc, 2);
    crcData.insert(crcData.end(), lengthBytes.begin(), lengthBytes.end());
    crcData.insert(crcData.end(), crcBytes.begin(), crcBytes.end());

    Stamped out;
    long lineNumber = 0;
    auto add = [&](std::string_view text) {
        out.text.append(text);
        ++lineNumber;
    };
    for (std::size_t i = 0; i <= lines.size(); ++i) {
        if (i == insertAt) {
            if (!out.text.empty() && out.text.back() != '\n')
                out.text += lineEnd;  // a last line without a line end
            add(RecordText(0x04, 0, {kMarkerData[0], kMarkerData[1]}, lineEnd));
            add(versionText);
            out.versionLine = lineNumber;
            add(RecordText(0xFA, 0, crcData, lineEnd));
            out.crcLine = lineNumber;
            if (!restoreBase.empty())
                add(restoreBase);
        }
        if (i < lines.size() && !lines[i].dropped)
            add(lines[i].text);
    }
    return out;
}

std::string FileName(const std::string& path)
{
    return platform::PathToUtf8(platform::PathFromUtf8(path).filename());
}

std::string AbsolutePath(const std::string& path)
{
    std::error_code error;
    const auto full = std::filesystem::absolute(platform::PathFromUtf8(path), error);
    return error ? path : platform::PathToUtf8(full.lexically_normal());
}

// Only a regular file is replaced: a new file never takes the place of a
// device such as /dev/null, a FIFO or a folder.
bool CheckOutputTarget(const std::string& path, std::string& error)
{
    std::error_code ec;
    const auto status = std::filesystem::status(platform::PathFromUtf8(path), ec);
    if (ec || !std::filesystem::exists(status) || std::filesystem::is_regular_file(status))
        return true;
    error = path + (std::filesystem::is_directory(status) ? " is a folder" : " is not a regular file") +
            ": the stamped image is written only to a new or a regular file";
    return false;
}

std::string Sha256Of(const std::string& bytes)
{
    CSha256 sha;
    sha.Update(bytes.data(), bytes.size());
    return sha.HexDigest();
}

int Refuse(std::FILE* err, const std::string& why)
{
    std::fprintf(err, "vexlo-cli: stamp: %s; nothing was written\n", why.c_str());
    return EXIT_USAGE;
}

}  // namespace

int StampImage(const StampRequest& r, std::FILE* out, std::FILE* err, bool json, bool quiet)
{
    std::string error;
    if (!CheckOutputTarget(r.output, error))
        return Refuse(err, error);
    // The input is read once, checked as every command checks an image
    // (every line, no record past 4 GiB), and kept as read.
    std::string text;
    TakenImage taken;
    std::vector<std::string> refusal;
    if (!TakeImageFile(r.input, false, taken, refusal, &text)) {
        for (const std::string& line : refusal)
            std::fprintf(err, "%s\n", line.c_str());
        return Refuse(err, r.input + " was refused");
    }
    std::vector<HexLine> lines = SplitLines(text);
    const SpecialRecords special = FindSpecialRecords(lines);
    const std::vector<std::string>& found = special.found;
    if (!found.empty() && !r.replace) {
        std::string list;
        for (std::size_t i = 0; i < found.size(); ++i)
            list += (i == 0 ? "" : i + 1 == found.size() ? " and " : ", ") + found[i];
        return Refuse(err, r.input + " already has " + list + "; --replace puts new ones in their place");
    }
    if (special.misplacedLine)
        return Refuse(err, platform::FormatPrintf(
                               "line %ld of %s is taken for a version record (a data record at offset 0xAFE0 after a "
                               "version marker) but writes at 0x%08X: it is application data, which --replace does "
                               "not take out",
                               special.misplacedLine, r.input.c_str(), special.misplacedAddress));
    const std::vector<long> dropped = r.replace ? DropSpecialRecords(lines) : std::vector<long>();

    ApplicationBytes app;
    CollectApplication(lines, app);
    if (!app.any)
        return Refuse(err, r.input + " writes no data: there is nothing for a CRC record to cover");
    if (app.versionClashLine)
        return Refuse(err, platform::FormatPrintf(
                               "%s writes 0x%08llX-0x%08llX (line %ld), where the TQX-5 reads the version record "
                               "(0x%08X-0x%08X): the application must leave those 16 bytes free",
                               r.input.c_str(), static_cast<unsigned long long>(app.clashFirst),
                               static_cast<unsigned long long>(app.clashLast), app.versionClashLine, kVersionAddress,
                               kVersionAddress + kVersionBytes - 1));
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    if (!ChooseRange(r, app, start, length, error))
        return Refuse(err, error);

    // The CRC the device computes over the range once it holds the new
    // image: the version record included where the range holds it.
    const std::vector<std::uint8_t> version = VersionData(r);
    app.bytes.Write(kVersionAddress, version.data(), version.size());
    const std::uint16_t crc = app.bytes.Crc(MethodStart(r.method), start, length);
    const Stamped stamped =
        Assemble(lines, RecordText(0x00, CHexImage::kVersionRecordOffset, version, LineEndOf(lines)), start, length, crc);

    if (!platform::WriteWholeFile(r.output, stamped.text, error)) {
        std::fprintf(err, "vexlo-cli: stamp: cannot write %s: %s; nothing was written\n", r.output.c_str(),
                     error.c_str());
        return EXIT_RECORD_LOST;
    }

    const std::string outSha = Sha256Of(stamped.text);
    if (json) {
        nlohmann::json replaced = nlohmann::json::array();
        for (const long line : dropped)
            replaced.push_back(line);
        const nlohmann::json report = {
            {"schema", COutput::kSchemaVersion},
            {"input", {{"name", FileName(r.input)}, {"path", AbsolutePath(r.input)}, {"sha256", taken.sha256}}},
            {"output", {{"name", FileName(r.output)}, {"path", AbsolutePath(r.output)}, {"sha256", outSha}}},
            {"firmware", {{"major", r.firmware[0]}, {"minor", r.firmware[1]}}},
            {"hardware", {{"major", r.hardware[0]}, {"minor", r.hardware[1]}}},
            {"build", r.build},
            {"version_record", {{"line", stamped.versionLine}, {"address", kVersionAddress}}},
            {"crc",
             {{"start", start}, {"length", length}, {"expected", crc}, {"method", MethodName(r.method)},
              {"line", stamped.crcLine}}},
            {"replaced_lines", replaced},
        };
        std::fprintf(out, "%s\n", report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    } else if (!quiet) {
        std::fprintf(out, "Stamped %s into %s\n", r.input.c_str(), r.output.c_str());
        const std::uint8_t shown[4] = {r.firmware[0], r.firmware[1], r.hardware[0], r.hardware[1]};
        for (const std::string& line : loglines::ImageLines(shown, r.build))
            std::fprintf(out, "%s\n", line.c_str());
        std::fprintf(out, "Version record: line %ld, at 0x%08X\n", stamped.versionLine, kVersionAddress);
        std::fprintf(out, "CRC range: 0x%08X, 0x%X bytes\n", start, length);
        std::fprintf(out, "Expected CRC: 0x%04X (%s)\n", crc, MethodName(r.method));
        std::fprintf(out, "CRC record: line %ld\n", stamped.crcLine);
        if (!dropped.empty()) {
            std::string list;
            for (const long line : dropped)
                list += (list.empty() ? "" : ", ") + std::to_string(line);
            std::fprintf(out, "Replaced: the special records of input lines %s\n", list.c_str());
        }
        std::fprintf(out, "SHA-256: %s\n", outSha.c_str());
    }
    return std::fflush(out) == 0 && !std::ferror(out) ? EXIT_OK : EXIT_RECORD_LOST;
}
