// The verdict on whether a device holds an image, from the evidence a
// verification gathers: the device's CRC of the CRC record's range, its
// application information against the image's version record, and its CRC
// of each region the image writes outside that range, weighed by what the
// image shows of the device's CRC method (image_evidence.h).
//
// The one place where these rules live: the window and the command-line
// loader both ask it for the next request and hand it each answer, so they
// cannot disagree. It sends nothing itself.
//
// - The range's CRC differs: the device does not hold the image.
// - The method is known: every region outside the range is checked by it.
//   A region that differs fails. A different application information fails
//   only when nothing proves the version record is in flash; when the
//   range or the checked regions cover it, the device has not read it yet,
//   and a line after the verdict names both versions.
// - The method is not known: no region can be checked. A different
//   application information fails, with a line about a bootloader that
//   reads its version only at its start.
// - flash --if-changed skips a device only when the method is known, the
//   range and every region match, and the application information names
//   the image's firmware version, hardware version and build; with an
//   unknown method it always flashes.
#pragma once
#include "protocol/image_evidence.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace protocol {

class CVerification {
public:
    enum class Purpose {
        Verify,     // after a flash, or the Verify command: says the verdict
        IfChanged,  // flash --if-changed: whether the device already holds the image
    };

    // What to ask the device next.
    struct Request {
        enum Kind { None, RangeCrc, AppInfo, RegionCrc } kind = None;
        // RegionCrc: the region, and the CRC the request carries as expected.
        std::uint32_t start = 0;
        std::uint32_t length = 0;
        std::uint16_t expectedCrc = 0;
    };

    // A line to log; `failure` lines say why the device fails.
    struct Line {
        std::string text;
        bool failure = false;
    };

    // For IfChanged, `connectAppInfo` is the application information the
    // device reported when it connected; no request asks it again.
    CVerification(std::shared_ptr<const ImageEvidence> image, Purpose purpose,
                  std::vector<std::uint8_t> connectAppInfo = {});

    // The request to make now; None once the verdict stands.
    Request Next() const;
    // The device's answer to the CRC request of Next(), and to its
    // application information request.
    void TakeCrc(std::uint16_t deviceCrc);
    void TakeAppInfo(const std::vector<std::uint8_t>& appInfo);

    bool Done() const { return m_done; }
    // The verdict, once Done: the device holds the image.
    bool Holds() const { return m_holds; }
    // Its lines, in order (Verify: ending with "Verification successfull" or
    // "Verification failed", or with the line that names both versions).
    const std::vector<Line>& Lines() const { return m_lines; }

private:
    void Decide();
    void End(bool holds);
    // Whether the version record's bytes lie in the range or in regions
    // whose CRC matched.
    bool VersionRecordProven() const;
    bool AppInfoMatches() const;

    std::shared_ptr<const ImageEvidence> m_evidence;  // kept while the verification runs
    const ImageEvidence& m_image;
    Purpose m_purpose;
    enum class Stage { Range, AppInfo, Regions, End } m_stage = Stage::Range;
    std::vector<std::uint8_t> m_appInfo;
    bool m_appInfoKnown = false;
    std::size_t m_region = 0;  // regions checked and matching so far
    bool m_done = false;
    bool m_holds = false;
    std::vector<Line> m_lines;
};

}  // namespace protocol
