/*
 * Builds a stamped image in memory and writes the output file only once every check has passed.
 * StampImage reads the input text, splits it into lines, and either refuses or drops the version
 * and CRC records already there. CollectApplication gathers the data records that stay and the
 * addresses they span, ChooseRange settles what the CRC covers, and the CRC is taken over those
 * records and the new version record. The new records are then assembled with the kept lines,
 * written out and reported as JSON or text.
 */
#include "cli/stamp.h"

#include "cli/loader_session.h"
#include "cli/run_image.h"
#include "cli/run_output.h"
#include "cli/sha256.h"
#include "cli/stamp_lines.h"
#include "image/hex_image.h"
#include "platform/file_replace.h"
#include "platform/format.h"
#include "platform/path_text.h"
#include "protocol/image_evidence.h"
#include "protocol/log_lines.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <vector>

namespace {

using namespace stamping;

// Maps the request's enum to the protocol's own, so that the name reported is the one the protocol
// code uses.
const char* MethodName(CrcMethod method)
{
    return protocol::CrcMethodName(method == CrcMethod::Xmodem ? protocol::CrcMethod::Xmodem
                                                               : protocol::CrcMethod::CcittFalse);
}

std::uint16_t MethodStart(CrcMethod method)
{
    return method == CrcMethod::Xmodem ? protocol::kXmodemStart : protocol::kCcittFalseStart;
}

// Splits a value into its low `bytes` bytes, least significant first: 0x000AAFE0 in 4 bytes gives
// E0 AF 0A 00.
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
    // Build 0x12345678 puts 78 56 at bytes 8 and 9 and 34 12 at bytes 12 and 13; the last two
    // bytes of each group stay zero.
    const std::uint32_t b = r.build;
    return {r.firmware[0], r.firmware[1], 0, 0, r.hardware[0], r.hardware[1], 0, 0,
            static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(b >> 8), 0, 0,
            static_cast<std::uint8_t>(b >> 16), static_cast<std::uint8_t>(b >> 24), 0, 0};
}

std::string Hex(std::uint64_t value)
{
    return platform::FormatPrintf("0x%08llX", static_cast<unsigned long long>(value));
}

// What the application (every data record that stays) writes.
struct ApplicationBytes {
    // Each kept data record and the address it writes at, in file order.
    std::vector<std::pair<std::uint32_t, const HexLine*>> records;
    // Starts at the largest value so that the first record's min() replaces it; it means nothing
    // until `any` is true.
    std::uint64_t lowest = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t highest = 0;  // the last byte's address
    bool any = false;
    // The first bytes it writes where the version record goes.
    long versionClashLine = 0;
    std::uint64_t clashFirst = 0;
    std::uint64_t clashLast = 0;
};

// Walks the lines once, carrying the current base address from each base record to the data
// records after it. `app` keeps pointers into `lines`, so the vector must not be resized or
// destroyed while `app` is in use.
void CollectApplication(const std::vector<HexLine>& lines, ApplicationBytes& app)
{
    std::uint32_t base = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const HexLine& l = lines[i];
        if (l.SetsBase())
            base = hexrecord::BaseOf(l.View());  // a dropped marker sets no kept record's base
        if (!l.IsData() || l.dropped)
            continue;
        // The image was taken: no record runs past the end of the 4 GiB.
        const std::uint64_t start = std::uint64_t{base} + l.Offset();
        const std::uint64_t last = start + l.Count() - 1;
        app.records.emplace_back(static_cast<std::uint32_t>(start), &l);
        app.lowest = std::min(app.lowest, start);
        app.highest = std::max(app.highest, last);
        app.any = true;
        // The overlap of the record with the version record's 16 bytes; it is empty when its first
        // address lies past its last. A record at 0x000AAFD8-0x000AAFE7 clashes in
        // 0x000AAFE0-0x000AAFE7.
        const std::uint64_t clashFirst = std::max<std::uint64_t>(start, kVersionAddress);
        const std::uint64_t clashLast = std::min<std::uint64_t>(last, kVersionAddress + kVersionBytes - 1);
        if (clashFirst <= clashLast && !app.versionClashLine) {
            // Line numbers count from 1, which leaves 0 to mean that no clash was found; later
            // clashes do not overwrite the first.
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
        // Both ends are inclusive: 0x1000 to 0x1FFF spans 0x1000 bytes. The sum is kept in 64 bits
        // because the span from 0 to 0xFFFFFFFF is 0x100000000, which would turn into 0 in 32
        // bits.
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
    // Start 0x1000 with length 0x100 ends at 0x10FF. In 64 bits, a range that runs past 4 GiB gets
    // a last address above 0xFFFFFFFF instead of wrapping round to a low one.
    const std::uint64_t last = std::uint64_t{start} + length - 1;
    if (app.lowest < start || app.highest > last) {
        error = "the CRC range " + Hex(start) + "-" + Hex(last) +
                " leaves out bytes the application writes: it writes from " + Hex(app.lowest) + " to " +
                Hex(app.highest) + ", and the device's CRC must cover all of it";
        return false;
    }
    return true;
}

std::string FileName(const std::string& path)
{
    return platform::PathToUtf8(platform::PathFromUtf8(path).filename());
}

std::string AbsolutePath(const std::string& path)
{
    std::error_code error;
    const auto full = std::filesystem::absolute(platform::PathFromUtf8(path), error);
    // lexically_normal() tidies "." and ".." in the text alone, without resolving symbolic links.
    // If the absolute path can't be found, the path is reported as given.
    return error ? path : platform::PathToUtf8(full.lexically_normal());
}

// Only a regular file is replaced: a new file never takes the place of a
// device such as /dev/null, a FIFO or a folder.
bool CheckOutputTarget(const std::string& path, std::string& error)
{
    std::error_code ec;
    // status() follows symbolic links, so a link is judged by what it points to. A missing file or
    // a failed query passes here, and only a target known to be of another kind is refused.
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
    // The result can be ignored here: after a failed Update, HexDigest returns an empty string.
    sha.Update(bytes.data(), bytes.size());
    return sha.HexDigest();
}

// The common way out for a refusal. Its message promises that nothing was written, so it must not
// be used once WriteWholeFile has succeeded.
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
    // This is refused with or without --replace, since leaving the record in would have it taken
    // for a version record and dropping it would lose application data.
    if (special.misplacedLine)
        return Refuse(err, platform::FormatPrintf(
                               "line %ld of %s is taken for a version record (a data record at offset 0xAFE0 after a "
                               "version marker) but writes at 0x%08X: it is application data, which --replace does "
                               "not take out",
                               special.misplacedLine, r.input.c_str(), special.misplacedAddress));
    const std::vector<long> dropped = r.replace ? DropSpecialRecords(lines) : std::vector<long>();

    ApplicationBytes app;
    // This must come after the drop: an old version record still counted as application data would
    // be reported as a clash with the new one.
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
    protocol::CRangeBytes bytes(start, length);
    for (const auto& [address, line] : app.records)
        bytes.Write(address, line->Data(), line->Count());
    // The clash check above guarantees that no application byte lies in these 16, so this write
    // can't overwrite one.
    bytes.Write(kVersionAddress, version.data(), version.size());
    const std::uint16_t crc = bytes.Crc(MethodStart(r.method));
    // The CRC record: start, length (4 bytes each) and CRC (2 bytes), least
    // significant first.
    std::vector<std::uint8_t> crcData = Le(start, 4);
    // Start 0x000A0000, length 0xB000 and CRC 0x1234 give 00 00 0A 00, 00 B0 00 00 and 34 12.
    for (const std::uint8_t b : Le(length, 4))
        crcData.push_back(b);
    for (const std::uint8_t b : Le(crc, 2))
        crcData.push_back(b);
    const std::string lineEnd = LineEndOf(lines);
    const std::vector<std::uint8_t> marker(std::begin(hexrecord::kMarkerData), std::end(hexrecord::kMarkerData));
    // The marker must come directly before the version record, because it sets the base 0x000A0000
    // to which the offset 0xAFE0 is added. The order here also fixes the indexes into addedLines:
    // 0 is the marker, 1 the version record, 2 the CRC record.
    const Assembled stamped =
        Assemble(lines, {RecordText(hexrecord::kLinearBase, 0, marker, lineEnd),
                         RecordText(hexrecord::kData, hexrecord::kVersionRecordOffset, version, lineEnd),
                         RecordText(hexrecord::kCrc, 0, crcData, lineEnd)});
    const long versionLine = stamped.addedLines[1];
    const long crcLine = stamped.addedLines[2];

    // The request was good if control gets here, so a failed write returns EXIT_RECORD_LOST rather
    // than EXIT_USAGE.
    if (!platform::WriteWholeFile(r.output, stamped.text, error)) {
        std::fprintf(err, "vexlo-cli: stamp: cannot write %s: %s; nothing was written\n", r.output.c_str(),
                     error.c_str());
        return EXIT_RECORD_LOST;
    }

    // Taken from the text in memory, not read back from the output file.
    const std::string outSha = Sha256Of(stamped.text);
    if (json) {
        // Made an array explicitly, so that it prints as [] and not as null when no line was
        // dropped.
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
            {"version_record", {{"line", versionLine}, {"address", kVersionAddress}}},
            {"crc",
             {{"start", start}, {"length", length}, {"expected", crc}, {"method", MethodName(r.method)},
              {"line", crcLine}}},
            {"replaced_lines", replaced},
        };
        // An indent of -1 keeps the object on one line. The `replace` handler puts U+FFFD in place
        // of invalid UTF-8, for example in a path, where dump() would otherwise throw.
        std::fprintf(out, "%s\n", report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    } else if (!quiet) {
        std::fprintf(out, "Stamped %s into %s\n", r.input.c_str(), r.output.c_str());
        const std::uint8_t shown[4] = {r.firmware[0], r.firmware[1], r.hardware[0], r.hardware[1]};
        for (const std::string& line : loglines::ImageLines(shown, r.build))
            std::fprintf(out, "%s\n", line.c_str());
        std::fprintf(out, "Version record: line %ld, at 0x%08X\n", versionLine, kVersionAddress);
        std::fprintf(out, "CRC range: 0x%08X, 0x%X bytes\n", start, length);
        std::fprintf(out, "Expected CRC: 0x%04X (%s)\n", crc, MethodName(r.method));
        std::fprintf(out, "CRC record: line %ld\n", crcLine);
        if (!dropped.empty()) {
            std::string list;
            for (const long line : dropped)
                list += (list.empty() ? "" : ", ") + std::to_string(line);
            std::fprintf(out, "Replaced: the special records of input lines %s\n", list.c_str());
        }
        std::fprintf(out, "SHA-256: %s\n", outSha.c_str());
    }
    // Flushing brings out errors that buffering would hide, such as a full disk behind a
    // redirected stdout. The image is already written by then, yet the caller still learns that
    // the report was lost.
    return std::fflush(out) == 0 && !std::ferror(out) ? EXIT_OK : EXIT_RECORD_LOST;
}
