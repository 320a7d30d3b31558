#include "cli/inspect.h"

#include "cli/image_map.h"
#include "cli/run_output.h"
#include "cli/sha256.h"
#include "image/hex_image.h"
#include "platform/file_open.h"
#include "platform/path_text.h"
#include "protocol/flash_engine.h"
#include "protocol/flash_regions.h"
#include "protocol/log_lines.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// What a refused file is when it is no Intel HEX at all: an ELF file, a
// binary, or other text; "" when it starts like a HEX file (then the line
// and fault already say what is wrong).
std::string WhatElseItIs(const std::string& path)
{
    std::string error;
    std::unique_ptr<std::FILE, FileCloser> file(platform::OpenRegularFile(path, error));
    if (!file)
        return {};
    unsigned char head[4096];
    const std::size_t n = std::fread(head, 1, sizeof head, file.get());
    std::size_t first = 0;
    while (first < n && (head[first] == ' ' || head[first] == '\t' || head[first] == '\r' || head[first] == '\n'))
        ++first;
    if (first == n || head[first] == ':')
        return {};
    if (n >= 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F')
        return "an ELF file";
    std::size_t odd = 0;
    for (std::size_t i = 0; i < n; ++i)
        odd += head[i] == 0 || (head[i] < 0x20 && head[i] != '\t' && head[i] != '\r' && head[i] != '\n');
    return odd > 0 ? "a binary file" : "a text file of another kind";
}

bool Load(CHexImage& image, const std::string& path)
{
    if (image.ScanFile(path))
        return true;
    std::fprintf(stderr, "%s\n%s: %s\n", loglines::kHexLoadFailed, path.c_str(), image.LastError().c_str());
    const std::string kind = WhatElseItIs(path);
    if (!kind.empty())
        std::fprintf(stderr, "vexlo-cli reads Intel HEX files (text lines that begin with ':'); %s looks like %s\n",
                     path.c_str(), kind.c_str());
    return false;
}

bool LoadMap(const std::string& path, ImageMap& map)
{
    std::string error;
    if (ReadImageMap(path, map, error))
        return true;
    std::fprintf(stderr, "%s\n%s: %s\n", loglines::kHexLoadFailed, path.c_str(), error.c_str());
    return false;
}

nlohmann::json Pair(std::uint8_t major, std::uint8_t minor)
{
    return {{"major", major}, {"minor", minor}};
}

nlohmann::json InspectionJson(const std::string& path, const CHexImage& image, const ImageMap& map)
{
    const ImageInfo& i = image.m_info;
    std::error_code error;
    const auto full = std::filesystem::absolute(platform::PathFromUtf8(path), error);
    nlohmann::json regions = nlohmann::json::array();
    for (const MapRegion& r : map.regions)
        regions.push_back({{"start", r.start}, {"end", r.Last()}, {"bytes", r.bytes}});
    nlohmann::json start = nullptr;
    if (map.start) {
        start = {{"address", map.start->address}};
        if (map.start->segmented)
            start.update({{"cs", map.start->cs}, {"ip", map.start->ip}});
    }
    const bool versioned = image.HasVersionRecord();
    return {
        {"schema", COutput::kSchemaVersion},
        {"name", platform::PathToUtf8(platform::PathFromUtf8(path).filename())},
        {"path", error ? path : platform::PathToUtf8(full.lexically_normal())},
        {"sha256", FileSha256(path)},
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
}

void PrintInspection(const std::string& path, const CHexImage& image, const ImageMap& map, std::FILE* out)
{
    const ImageInfo& i = image.m_info;
    const std::uint8_t version[4] = {i.fwMajor, i.fwMinor, i.hwMajor, i.hwMinor};
    for (const auto& line : loglines::ImageLines(version, i.buildNumber))
        std::fprintf(out, "%s\n", line.c_str());
    if (image.HasCrcRecord()) {
        std::fprintf(out, "CRC range: 0x%08X, 0x%X bytes\n", i.crcStart, i.crcLength);
        std::fprintf(out, "Expected CRC: 0x%04X\n", i.expectedCrc);
    } else {
        std::fprintf(out, "%s\n", loglines::kNoCrcRecord);
    }
    std::fprintf(out, "Records: %d\n", i.recordCount);
    std::fprintf(out, "Memory map:\n");
    for (const MapRegion& r : map.regions)
        std::fprintf(out, "  0x%08X-0x%08X  %llu bytes\n", r.start, r.Last(), static_cast<unsigned long long>(r.bytes));
    std::fprintf(out, "Total: %llu bytes in %zu region%s\n", static_cast<unsigned long long>(map.totalBytes),
                 map.regions.size(), map.regions.size() == 1 ? "" : "s");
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
    std::fprintf(out, "SHA-256: %s\n", FileSha256(path).c_str());
    for (const std::string& warning : map.warnings)
        std::fprintf(out, "Warning: %s\n", warning.c_str());
}

}  // namespace

int InspectImage(const std::string& path, std::FILE* out, bool json)
{
    CHexImage image;
    ImageMap map;
    if (!Load(image, path) || !LoadMap(path, map))
        return EXIT_USAGE;
    if (json) {
        const std::string text = InspectionJson(path, image, map).dump(-1, ' ', false,
                                                                        nlohmann::json::error_handler_t::replace);
        std::fprintf(out, "%s\n", text.c_str());
    } else {
        PrintInspection(path, image, map, out);
    }
    return std::fflush(out) == 0 && !std::ferror(out) ? EXIT_OK : EXIT_RECORD_LOST;
}

int CheckImage(const std::string& path, const char* forVerify)
{
    CHexImage image;
    ImageMap map;
    if (!Load(image, path) || !LoadMap(path, map))
        return EXIT_USAGE;
    if (!forVerify)
        return EXIT_OK;
    if (!image.HasCrcRecord()) {
        std::fprintf(stderr, "%s: %s\n%s\n", path.c_str(), loglines::kNoCrcRecord,
                     loglines::CannotVerifyLine(forVerify, true).c_str());
        return EXIT_USAGE;
    }
    // The verification after programming checks each region outside the
    // CRC range one by one; an image with more than it checks is refused
    // now, while the device still holds what it held.
    bool tooMany = false;
    RegionsOutsideCrcRange(image, CFlashEngine::kMaxOutsideRegions, tooMany);
    if (tooMany) {
        std::fprintf(stderr, "%s: %s\n%s needs a hex file it can verify: nothing was sent\n", path.c_str(),
                     loglines::TooManyRegionsLine(CFlashEngine::kMaxOutsideRegions).c_str(), forVerify);
        return EXIT_USAGE;
    }
    return EXIT_OK;
}
