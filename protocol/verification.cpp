#include "protocol/verification.h"

#include "platform/format.h"
#include "protocol/log_lines.h"

#include <algorithm>

namespace protocol {
namespace {

std::string FlashedBecauseCrcLine(std::uint32_t start, std::uint32_t length, std::uint16_t deviceCrc,
                                  std::uint16_t imageCrc)
{
    return platform::FormatPrintf("The device's CRC of %u bytes at 0x%08X is 0x%04X, the hex file's 0x%04X: "
                                  "the device is flashed",
                                  length, start, deviceCrc, imageCrc);
}

}  // namespace

CVerification::CVerification(std::shared_ptr<const ImageEvidence> evidence, Purpose purpose,
                             std::vector<std::uint8_t> connectAppInfo)
    : m_evidence(std::move(evidence)), m_image(*m_evidence), m_purpose(purpose)
{
    const ImageEvidence& image = m_image;
    if (purpose != Purpose::IfChanged)
        return;
    m_appInfo = std::move(connectAppInfo);
    m_appInfoKnown = true;
    if (!image.hasVersionRecord) {
        m_lines.push_back({"The hex file has no version record: the device is flashed"});
        End(false);
    } else if (!image.MethodKnown()) {
        m_lines.push_back({loglines::kUnknownCrcMethodFlashed});
        End(false);
    }
}

CVerification::Request CVerification::Next() const
{
    Request request;
    switch (m_stage) {
    case Stage::Range:
        request.kind = Request::RangeCrc;
        request.start = m_image.crcStart;
        request.length = m_image.crcLength;
        request.expectedCrc = m_image.expectedCrc;
        break;
    case Stage::AppInfo:
        request.kind = Request::AppInfo;
        break;
    case Stage::Regions: {
        const FlashRegion& region = m_image.regions[m_region];
        request.kind = Request::RegionCrc;
        request.start = region.start;
        request.length = region.length;
        request.expectedCrc = m_image.RegionCrc(region);
        break;
    }
    case Stage::End:
        break;
    }
    return request;
}

void CVerification::TakeCrc(std::uint16_t deviceCrc)
{
    const bool verify = m_purpose == Purpose::Verify;
    if (m_stage == Stage::Range) {
        if (deviceCrc != m_image.expectedCrc) {
            if (verify)
                m_lines.push_back({loglines::kVerificationFailed, true});
            else
                m_lines.push_back(
                    {FlashedBecauseCrcLine(m_image.crcStart, m_image.crcLength, deviceCrc, m_image.expectedCrc)});
            End(false);
            return;
        }
        // The CRC covers only its own range: the application information
        // (after a flash) and the regions outside it are asked next.
        m_stage = verify && m_image.hasVersionRecord ? Stage::AppInfo : Stage::Regions;
        if (m_stage == Stage::Regions)
            Decide();
        return;
    }
    if (m_stage != Stage::Regions)
        return;
    const FlashRegion& region = m_image.regions[m_region];
    if (!m_image.RegionMatches(region, deviceCrc)) {
        const std::uint16_t imageCrc = m_image.RegionCrc(region);
        if (verify) {
            if (m_appInfoKnown && !AppInfoMatches())
                m_lines.push_back({loglines::VersionMismatchLine(m_appInfo, m_image.version, m_image.build), true});
            m_lines.push_back({loglines::RegionMismatchLine(region.start, region.length, deviceCrc, imageCrc), true});
            m_lines.push_back({loglines::kVerificationFailed, true});
        } else {
            m_lines.push_back({FlashedBecauseCrcLine(region.start, region.length, deviceCrc, imageCrc)});
        }
        End(false);
        return;
    }
    ++m_region;
    Decide();
}

void CVerification::TakeAppInfo(const std::vector<std::uint8_t>& appInfo)
{
    if (m_stage != Stage::AppInfo)
        return;
    m_appInfo = appInfo;
    m_appInfoKnown = true;
    m_stage = Stage::Regions;
    Decide();
}

void CVerification::Decide()
{
    // In the regions stage: the next region, while the method lets them be
    // checked and some are left.
    if (m_image.MethodKnown()) {
        if (m_image.tooManyRegions) {
            m_lines.push_back({loglines::TooManyRegionsLine(m_image.regions.size()), true});
            if (m_purpose == Purpose::Verify)
                m_lines.push_back({loglines::kVerificationFailed, true});
            End(false);
            return;
        }
        if (m_region < m_image.regions.size())
            return;
    }
    const std::string imageIdentity = loglines::ImageIdentityText(m_image.version, m_image.build);
    const bool appMatches = !m_image.hasVersionRecord || AppInfoMatches();
    if (m_purpose == Purpose::IfChanged) {
        // A skip leaves the device as it is, so it needs both halves of the
        // evidence: CRC-16 answers alone collide once in 65 536 pairs (a
        // re-release that changes only the version record would keep the
        // old firmware), and the identity alone says nothing of the flash.
        // A bootloader that reads its version only at its start is flashed
        // once more before its restart: the flash then shows what it holds.
        if (appMatches) {
            m_lines.push_back({"The device already holds this hex file (" + imageIdentity +
                               "): nothing was erased or programmed"});
            End(true);
        } else {
            m_lines.push_back({"The device's CRCs match the hex file, but it reports " +
                               loglines::DeviceIdentityText(m_appInfo) + ", the hex file has " + imageIdentity +
                               " (a bootloader may read its version only at its start): the device is flashed"});
            End(false);
        }
        return;
    }
    // After a flash the CRCs tell what was written: a version record they
    // prove to be in flash outweighs an application information the
    // bootloader has not read again yet.
    if (appMatches || (m_image.MethodKnown() && VersionRecordProven())) {
        m_lines.push_back({loglines::kVerificationOk});
        if (!appMatches)
            m_lines.push_back({loglines::VersionNotReadYetLine(m_appInfo, m_image.version, m_image.build)});
        End(true);
        return;
    }
    m_lines.push_back({loglines::VersionMismatchLine(m_appInfo, m_image.version, m_image.build), true});
    if (!m_image.MethodKnown())
        m_lines.push_back({loglines::kRestartMayTell, true});
    m_lines.push_back({loglines::kVerificationFailed, true});
    End(false);
}

void CVerification::End(bool holds)
{
    m_stage = Stage::End;
    m_done = true;
    m_holds = holds;
}

bool CVerification::AppInfoMatches() const
{
    return m_appInfoKnown && loglines::VersionMismatchLine(m_appInfo, m_image.version, m_image.build).empty();
}

bool CVerification::VersionRecordProven() const
{
    if (m_image.versionLength == 0)
        return false;
    for (std::uint32_t i = 0; i < m_image.versionLength; ++i) {
        const std::uint32_t address = m_image.versionAddress + i;
        // Inside the range its CRC proves it; outside, a region checked and
        // found matching does (every region has been by now).
        if (static_cast<std::uint32_t>(address - m_image.crcStart) < m_image.crcLength)
            continue;
        const auto holds = [address](const FlashRegion& r) {
            return static_cast<std::uint32_t>(address - r.start) < r.length;
        };
        const bool inRegion = std::any_of(m_image.regions.begin(), m_image.regions.end(), holds);
        if (!inRegion)
            return false;
    }
    return true;
}

}  // namespace protocol
