#include "cli/image_summary.h"

#include "image/hex_image.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>

std::uint64_t ImageSummary::BytesThrough(int done) const
{
    if (dataBytesBefore.empty() || done <= 0)
        return 0;
    const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(done), dataBytesBefore.size() - 1);
    return dataBytesBefore[i];
}

std::string FileSha256(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return {};
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return {};
    char buffer[65536];
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        if (EVP_DigestUpdate(context.get(), buffer, static_cast<std::size_t>(file.gcount())) != 1)
            return {};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return {};
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

ImageSummary SummarizeImage(const std::string& path)
{
    ImageSummary summary;
    std::error_code error;
    const auto full = std::filesystem::absolute(path, error);
    summary.path = error ? path : full.lexically_normal().string();
    summary.name = std::filesystem::path(path).filename().string();
    summary.sha256 = FileSha256(path);
    CHexImage image;
    if (image.ScanFile(path)) {
        summary.crc = image.m_info.expectedCrc;
        summary.hasCrc = image.HasCrcRecord();
        summary.records = image.m_info.recordCount;
    }
    // Data bytes per record line, in file order, as the engine reads them.
    summary.dataBytesBefore.push_back(0);
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line) && static_cast<int>(summary.dataBytesBefore.size()) <= summary.records) {
        if (line.size() < 11 || line[0] != ':')
            continue;
        const bool data = line.compare(7, 2, "00") == 0;
        const bool hex = std::isxdigit(static_cast<unsigned char>(line[1])) && std::isxdigit(static_cast<unsigned char>(line[2]));
        const std::uint64_t count = data && hex ? std::stoul(line.substr(1, 2), nullptr, 16) : 0;
        summary.dataBytesBefore.push_back(summary.dataBytesBefore.back() + count);
    }
    return summary;
}
