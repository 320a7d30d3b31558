/*
 * Prints what an image carries, as text for people or as one JSON object. InspectImage takes the
 * file into a snapshot with its map and digest, has the CRC evidence worked out from that
 * snapshot, and hands both to one of two writers. The writers only read these results, so both
 * forms report the same map and evidence.
 */
#include "cli/inspect.h"

#include "cli/run_image.h"
#include "cli/run_output.h"
#include "image/hex_image.h"
#include "platform/path_text.h"
#include "protocol/flash_engine.h"
#include "protocol/log_lines.h"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace {

nlohmann::json Pair(std::uint8_t major, std::uint8_t minor)
{
    return {{"major", major}, {"minor", minor}};
}

nlohmann::json InspectionJson(const std::string& path, const TakenImage& taken,
                              const protocol::ImageEvidence& evidence)
{
    const CImageSnapshot& image = *taken.snapshot;
    const ImageMap& map = taken.map;
    const ImageInfo& i = image.Info();
    std::error_code error;
    const auto full = std::filesystem::absolute(platform::PathFromUtf8(path), error);
    // The end is the last byte, not one past it: 256 bytes from 0x1000 have start 4096 and end
    // 4351.
    nlohmann::json regions = nlohmann::json::array();
    for (const MapRegion& r : map.regions)
        regions.push_back({{"start", r.start}, {"end", r.Last()}, {"bytes", r.bytes}});
    // Stays null when the image has no start record; cs and ip are added just for the segmented
    // kind.
    nlohmann::json start = nullptr;
    if (map.start) {
        start = {{"address", map.start->address}};
        if (map.start->segmented)
            start.update({{"cs", map.start->cs}, {"ip", map.start->ip}});
    }
    // Without a version record its keys are still written, with null values, so a reader can tell
    // a missing version from version 0.0.
    const bool versioned = image.HasVersionRecord();
    nlohmann::json inspection = {
        {"schema", COutput::kSchemaVersion},
        {"name", platform::PathToUtf8(platform::PathFromUtf8(path).filename())},
        {"path", error ? path : platform::PathToUtf8(full.lexically_normal())},
        {"sha256", taken.sha256},
        {"firmware", versioned ? Pair(i.fwMajor, i.fwMinor) : nlohmann::json()},
        {"hardware", versioned ? Pair(i.hwMajor, i.hwMinor) : nlohmann::json()},
        {"build", versioned ? nlohmann::json(i.buildNumber) : nlohmann::json()},
        {"version_record",
         versioned ? nlohmann::json{{"line", map.versionLine}, {"address", map.versionAddress}} : nlohmann::json()},
        {"crc", image.HasCrcRecord() ? nlohmann::json{{"start", i.crcStart},
                                                      {"length", i.crcLength},
                                                      {"expected", i.expectedCrc},
                                                      {"line", map.crcLine}}
                                     : nlohmann::json()},
        {"records", i.recordCount},
        {"record_lines", map.recordLines},
        {"regions", regions},
        {"total_bytes", map.totalBytes},
        {"start_address", start},
        {"warnings", map.warnings},
    };
    // Merges the CRC method's own keys into the object; a key of the same name would replace the
    // one set above.
    inspection.update(CrcMethodJson(evidence));
    return inspection;
}

void PrintInspection(const TakenImage& taken, const protocol::ImageEvidence& evidence, std::FILE* out)
{
    const CImageSnapshot& image = *taken.snapshot;
    const ImageMap& map = taken.map;
    const ImageInfo& i = image.Info();
    const std::uint8_t version[4] = {i.fwMajor, i.fwMinor, i.hwMajor, i.hwMinor};
    for (const auto& line : loglines::ImageLines(version, i.buildNumber))
        std::fprintf(out, "%s\n", line.c_str());
    // The CRC evidence is printed next to the range and expected value it belongs to; without a
    // CRC record one line stands in for all of it.
    if (image.HasCrcRecord()) {
        std::fprintf(out, "CRC range: 0x%08X, 0x%X bytes\n", i.crcStart, i.crcLength);
        std::fprintf(out, "Expected CRC: 0x%04X\n", i.expectedCrc);
        std::fprintf(out,
                     "CRC of the range over the hex file's bytes: CRC-16/XMODEM 0x%04X, CRC-16/CCITT-FALSE 0x%04X\n",
                     evidence.xmodemCrc, evidence.ccittCrc);
        if (evidence.MethodKnown())
            std::fprintf(out, "CRC method: %s (the regions outside the CRC range are checked by it)\n",
                         protocol::CrcMethodName(evidence.method));
        else
            std::fprintf(out, "CRC method: unknown\n%s\n",
                         loglines::UnknownCrcMethodLine(i.expectedCrc, evidence.xmodemCrc, evidence.ccittCrc).c_str());
    } else {
        std::fprintf(out, "%s\n", loglines::kNoCrcRecord);
    }
    std::fprintf(out, "Records: %d\n", i.recordCount);
    std::fprintf(out, "Memory map:\n");
    for (const MapRegion& r : map.regions)
        std::fprintf(out, "  0x%08X-0x%08X  %llu bytes\n", r.start, r.Last(), static_cast<unsigned long long>(r.bytes));
    std::fprintf(out, "Total: %llu bytes in %zu region%s\n", static_cast<unsigned long long>(map.totalBytes),
                 map.regions.size(), map.regions.size() == 1 ? "" : "s");
    // The segmented form shows both notations, for example 1234:0010 (0x00012350).
    if (map.start && map.start->segmented)
        std::fprintf(out, "Start address: %04X:%04X (0x%08X)\n", map.start->cs, map.start->ip, map.start->address);
    else if (map.start)
        std::fprintf(out, "Start address: 0x%08X\n", map.start->address);
    if (image.HasVersionRecord())
        std::fprintf(out, "Version record: line %ld, at 0x%08X\n", map.versionLine, map.versionAddress);
    else
        std::fprintf(out, "Version record: none\n");
    if (image.HasCrcRecord())
        std::fprintf(out, "CRC record: line %ld\n", map.crcLine);
    std::fprintf(out, "SHA-256: %s\n", taken.sha256.c_str());
    for (const std::string& warning : map.warnings)
        std::fprintf(out, "Warning: %s\n", warning.c_str());
}

}  // namespace

int InspectImage(const std::string& path, std::FILE* out, bool json)
{
    // One read of the file gives everything: the check, the map and the
    // digest the flash record carries.
    TakenImage taken;
    // Refusal lines go to stderr, which keeps the output stream empty for a program that expects
    // JSON there.
    std::vector<std::string> refusal;
    if (!TakeImageFile(path, true, taken, refusal)) {
        for (const std::string& line : refusal)
            std::fprintf(stderr, "%s\n", line.c_str());
        return EXIT_USAGE;
    }
    // ExamineImage works on a CHexImage, so this one is set on the snapshot already taken instead
    // of being loaded from the path again.
    CHexImage reader;
    reader.UseSnapshot(taken.snapshot, path);
    const protocol::ImageEvidence evidence = protocol::ExamineImage(reader, CFlashEngine::kMaxOutsideRegions);
    if (json) {
        // An indent of -1 gives a single line. The replace handler matters because a path or name
        // may hold bytes that are not UTF-8: by default dump would throw on them, here it puts
        // U+FFFD in their place.
        const std::string text =
            InspectionJson(path, taken, evidence).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        std::fprintf(out, "%s\n", text.c_str());
    } else {
        PrintInspection(taken, evidence, out);
    }
    // Output is buffered, so a full disk may show up first at the flush; ferror catches a write
    // that failed earlier. Either one turns the result into EXIT_RECORD_LOST.
    return std::fflush(out) == 0 && !std::ferror(out) ? EXIT_OK : EXIT_RECORD_LOST;
}
