#include "cli/inspect.h"

#include "image/hex_image.h"
#include "protocol/log_lines.h"

namespace {

bool Load(CHexImage& image, const std::string& path)
{
    if (image.ScanFile(path))
        return true;
    std::fprintf(stderr, "%s\n%s: %s\n", loglines::kHexLoadFailed, path.c_str(), image.LastError().c_str());
    return false;
}

}  // namespace

int InspectImage(const std::string& path, std::FILE* out)
{
    CHexImage image;
    if (!Load(image, path))
        return EXIT_USAGE;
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
    return EXIT_OK;
}

int CheckImage(const std::string& path, const char* forVerify)
{
    CHexImage image;
    if (!Load(image, path))
        return EXIT_USAGE;
    if (forVerify && !image.HasCrcRecord()) {
        std::fprintf(stderr, "%s: %s\n%s\n", path.c_str(), loglines::kNoCrcRecord,
                     loglines::CannotVerifyLine(forVerify, true).c_str());
        return EXIT_USAGE;
    }
    return EXIT_OK;
}
