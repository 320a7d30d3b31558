/*
 * Gathers an image's name, digest, CRC and record count, then reads the file again to build a
 * running total of data bytes, which BytesThrough looks up by records done.
 */
#include "cli/image_summary.h"

#include "cli/sha256.h"
#include "image/hex_image.h"
#include "platform/path_text.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

std::uint64_t ImageSummary::BytesThrough(int done) const
{
    if (dataBytesBefore.empty() || done <= 0)
        return 0;
    // Counts past the table get the total: with {0, 16, 32}, 1 gives 16 and 5 gives 32.
    const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(done), dataBytesBefore.size() - 1);
    return dataBytesBefore[i];
}

ImageSummary SummarizeImage(const std::string& path)
{
    ImageSummary summary;
    std::error_code error;
    const auto full = std::filesystem::absolute(platform::PathFromUtf8(path), error);
    summary.path = error ? path : platform::PathToUtf8(full.lexically_normal());
    summary.name = platform::PathToUtf8(platform::PathFromUtf8(path).filename());
    summary.sha256 = FileSha256(path);
    CHexImage image;
    if (image.ScanFile(path)) {
        summary.crc = image.m_info.expectedCrc;
        summary.hasCrc = image.HasCrcRecord();
        summary.records = image.m_info.recordCount;
    }
    // Data bytes per record line, in file order, as the engine reads them.
    summary.dataBytesBefore.push_back(0);
    std::ifstream file(platform::PathFromUtf8(path));
    std::string line;
    // The table grows to records + 1 entries at most; after a failed scan records is 0 and the
    // table keeps its single 0.
    while (std::getline(file, line) && static_cast<int>(summary.dataBytesBefore.size()) <= summary.records) {
        if (line.size() < 11 || line[0] != ':')
            continue;
        const bool data = line.compare(7, 2, "00") == 0;
        // The digit check keeps stoul from throwing. A bad count still adds an entry, of 0 bytes,
        // so indexes stay in step with the record lines.
        const bool hex = std::isxdigit(static_cast<unsigned char>(line[1])) && std::isxdigit(static_cast<unsigned char>(line[2]));
        const std::uint64_t count = data && hex ? std::stoul(line.substr(1, 2), nullptr, 16) : 0;
        summary.dataBytesBefore.push_back(summary.dataBytesBefore.back() + count);
    }
    return summary;
}
