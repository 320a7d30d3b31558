#include "cli/run_image.h"

#include "cli/loader_session.h"
#include "cli/sha256.h"
#include "image/hex_image.h"
#include "platform/file_open.h"
#include "platform/path_text.h"
#include "protocol/flash_engine.h"
#include "protocol/log_lines.h"

#include <filesystem>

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

// Looks at the file as the one pass reads it: every byte into the digest,
// every record into the map.
class CTakingObserver final : public IImageScanObserver {
public:
    CTakingObserver(bool regions, std::string* fileBytes) : m_map(regions), m_fileBytes(fileBytes) {}
    void FileBytes(const char* data, std::size_t length) override
    {
        m_sha.Update(data, length);
        if (m_fileBytes)
            m_fileBytes->append(data, length);
    }
    std::string Record(long line, const std::uint8_t* record, std::size_t length) override
    {
        return m_map.Add(line, record, length);
    }
    std::string Digest() { return m_sha.HexDigest(); }
    ImageMap Map() { return m_map.Finish(); }

private:
    CSha256 m_sha;
    CImageMapBuilder m_map;
    std::string* m_fileBytes;
};

std::string AbsolutePath(const std::string& path)
{
    std::error_code error;
    const auto full = std::filesystem::absolute(platform::PathFromUtf8(path), error);
    return error ? path : platform::PathToUtf8(full.lexically_normal());
}

}  // namespace

bool TakeImageFile(const std::string& path, bool regions, TakenImage& taken, std::vector<std::string>& refusal,
                   std::string* fileBytes)
{
    CTakingObserver observer(regions, fileBytes);
    std::string error;
    taken.snapshot = CImageSnapshot::TakeFile(path, &observer, error);
    if (!taken.snapshot) {
        refusal = {loglines::kHexLoadFailed, path + ": " + error};
        const std::string kind = WhatElseItIs(path);
        if (!kind.empty())
            refusal.push_back("vexlo-cli reads Intel HEX files (text lines that begin with ':'); " + path +
                              " looks like " + kind);
        return false;
    }
    taken.sha256 = observer.Digest();
    taken.map = observer.Map();
    return true;
}

int TakeRunImage(const std::string& path, const char* verifies, RunImage& image, std::vector<std::string>& refusal)
{
    TakenImage taken;
    if (!TakeImageFile(path, false, taken, refusal))
        return EXIT_USAGE;
    const CImageSnapshot& snapshot = *taken.snapshot;
    // The evidence comes from the snapshot, not from the file again.
    CHexImage reader;
    reader.UseSnapshot(taken.snapshot, path);
    auto evidence = std::make_shared<const protocol::ImageEvidence>(
        protocol::ExamineImage(reader, CFlashEngine::kMaxOutsideRegions));
    if (verifies) {
        if (!snapshot.HasCrcRecord()) {
            refusal = {path + ": " + loglines::kNoCrcRecord, loglines::CannotVerifyLine(verifies, true)};
            return EXIT_USAGE;
        }
        // The verification after programming checks each region outside
        // the CRC range one by one; an image with more than it checks is
        // refused now, while the device still holds what it held.
        if (evidence->MethodKnown() && evidence->tooManyRegions) {
            refusal = {path + ": " + loglines::TooManyRegionsLine(CFlashEngine::kMaxOutsideRegions),
                       std::string(verifies) + " needs a hex file it can verify: nothing was sent"};
            return EXIT_USAGE;
        }
    }
    image.snapshot = taken.snapshot;
    image.evidence = std::move(evidence);
    ImageSummary& summary = image.summary;
    summary.name = platform::PathToUtf8(platform::PathFromUtf8(path).filename());
    summary.path = AbsolutePath(path);
    summary.sha256 = taken.sha256;
    summary.crc = snapshot.Info().expectedCrc;
    summary.hasCrc = snapshot.HasCrcRecord();
    summary.records = snapshot.Info().recordCount;
    summary.dataBytes = snapshot.CountedDataBytes();
    return EXIT_OK;
}

nlohmann::json CrcMethodJson(const protocol::ImageEvidence& e)
{
    if (!e.hasCrcRecord)
        return {{"crc_method", nullptr}, {"crc_computed", nullptr}, {"region_checks", false}, {"crc_note", nullptr}};
    return {{"crc_method", protocol::CrcMethodWord(e.method)},
            {"crc_computed", {{"xmodem", e.xmodemCrc}, {"ccitt_false", e.ccittCrc}}},
            {"region_checks", e.MethodKnown()},
            {"crc_note", e.MethodKnown() ? nlohmann::json()
                                         : nlohmann::json(loglines::UnknownCrcMethodLine(e.expectedCrc, e.xmodemCrc,
                                                                                         e.ccittCrc))}};
}
