// The verdict on whether a device holds an image, from the evidence alone:
// a table of devices (how they answer the CRC of the range, the
// application information and the CRC of each region) against images
// whose CRC method is known or unknown. The requests the
// verdict asks for, their order, its lines and the verdict itself.
#include "protocol/log_lines.h"
#include "protocol/verification.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using protocol::CrcMethod;
using protocol::CVerification;
using protocol::ImageEvidence;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint16_t kExpected = 0x3C4D;
// The version record's region outside the CRC range, and another region.
const FlashRegion kVersionRegion{0x000AAFE0, 16, 0x1111, 0x2222};
const FlashRegion kOtherRegion{0x00C00000, 64, 0x3333, 0x4444};
const Bytes kImageInfo{1, 2, 3, 4, 0x34, 0x12, 0, 0};  // firmware 1.2, hardware 3;4, build 1234
const Bytes kOldInfo{1, 0, 3, 4, 0x17, 0, 0, 0};       // firmware 1.0, hardware 3;4, build 0017

std::shared_ptr<const ImageEvidence> Image(CrcMethod method, bool versionRecord = true)
{
    auto e = std::make_shared<ImageEvidence>();
    e->hasCrcRecord = true;
    e->hasVersionRecord = versionRecord;
    e->crcStart = 0x4000;
    e->crcLength = 0x6000;
    e->expectedCrc = kExpected;
    e->xmodemCrc = method == CrcMethod::Xmodem ? kExpected : 0x1A2B;
    e->ccittCrc = method == CrcMethod::CcittFalse ? kExpected : 0x5E6F;
    e->method = method;
    e->regions = {kOtherRegion};
    if (versionRecord) {
        e->regions.push_back(kVersionRegion);
        e->versionAddress = kVersionRegion.start;
        e->versionLength = kVersionRegion.length;
    }
    const std::uint8_t version[4] = {1, 2, 3, 4};
    std::copy(version, version + 4, e->version);
    e->build = 0x1234;
    return e;
}

// A device: its CRC of the range, its application information, and its
// CRC of a region (by default the one the image's bytes give by `method`).
struct Device {
    std::uint16_t rangeCrc = kExpected;
    Bytes appInfo = kImageInfo;
    std::function<std::uint16_t(const FlashRegion&)> regionCrc;
};

std::uint16_t ByXmodem(const FlashRegion& r) { return r.crc; }
std::uint16_t ByCcitt(const FlashRegion& r) { return r.ccittCrc; }
// The version record not written: its region reads erased, whatever the method.
std::uint16_t VersionRecordMissing(const FlashRegion& r) { return r.start == kVersionRegion.start ? 0xFFFF : r.crc; }

struct Outcome {
    std::string requests;  // R: range CRC, A: application information, G: a region's CRC
    std::vector<std::string> lines;
    std::vector<bool> failures;
    bool holds = false;
};

Outcome Drive(const CVerification::Purpose purpose, std::shared_ptr<const ImageEvidence> image, const Device& device,
          const Bytes& connectInfo = {})
{
    CVerification v(image, purpose, connectInfo);
    Outcome run;
    for (int guard = 0; !v.Done() && guard < 20; ++guard) {
        const CVerification::Request r = v.Next();
        switch (r.kind) {
        case CVerification::Request::RangeCrc:
            run.requests += 'R';
            EXPECT_EQ(r.start, image->crcStart);
            EXPECT_EQ(r.expectedCrc, kExpected);
            v.TakeCrc(device.rangeCrc);
            break;
        case CVerification::Request::AppInfo:
            run.requests += 'A';
            v.TakeAppInfo(device.appInfo);
            break;
        case CVerification::Request::RegionCrc: {
            run.requests += 'G';
            const auto& regions = image->regions;
            const auto it = std::find_if(regions.begin(), regions.end(),
                                         [&r](const FlashRegion& g) { return g.start == r.start; });
            EXPECT_NE(it, regions.end());
            EXPECT_EQ(r.expectedCrc, image->RegionCrc(*it));
            v.TakeCrc(device.regionCrc(*it));
            break;
        }
        case CVerification::Request::None:
            ADD_FAILURE() << "no request before the verdict";
            return run;
        }
    }
    EXPECT_TRUE(v.Done());
    for (const auto& line : v.Lines()) {
        run.lines.push_back(line.text);
        run.failures.push_back(line.failure);
    }
    run.holds = v.Holds();
    return run;
}

const std::uint8_t kVersion[4] = {1, 2, 3, 4};

std::string StillReports()
{
    return loglines::VersionNotReadYetLine(kOldInfo, kVersion, 0x1234);
}

std::string Mismatch(const Bytes& info)
{
    return loglines::VersionMismatchLine(info, kVersion, 0x1234);
}

}  // namespace

TEST(Verification, VerdictsAfterAFlash)
{
    struct Case {
        const char* name;
        std::shared_ptr<const ImageEvidence> image;
        Device device;
        const char* requests;
        bool holds;
        std::vector<std::string> lines;
    };
    const std::string ok = "Verification successfull";
    const std::string failed = "Verification failed";
    const FlashRegion& version = kVersionRegion;
    const Case cases[] = {
        {"known method, everything matches", Image(CrcMethod::Xmodem), {kExpected, kImageInfo, ByXmodem}, "RAGG",
         true, {ok}},
        {"the range differs: nothing more is asked", Image(CrcMethod::Xmodem), {0x0001, kImageInfo, ByXmodem}, "R",
         false, {failed}},
        // A bootloader that reads its version at its start: the flash holds
        // the new version record, the answer still names the old one.
        {"known method, old application information, version record in flash", Image(CrcMethod::Xmodem),
         {kExpected, kOldInfo, ByXmodem}, "RAGG", true, {ok, StillReports()}},
        {"CCITT-FALSE device, old application information", Image(CrcMethod::CcittFalse),
         {kExpected, kOldInfo, ByCcitt}, "RAGG", true, {ok, StillReports()}},
        // A stale application information cannot stand in for the version
        // record's bytes.
        {"known method, application information matches, version record missing", Image(CrcMethod::Xmodem),
         {kExpected, kImageInfo, VersionRecordMissing}, "RAGG", false,
         {loglines::RegionMismatchLine(version.start, version.length, 0xFFFF, version.crc), failed}},
        {"known method, lost last batch on a device reporting the old version", Image(CrcMethod::Xmodem),
         {kExpected, kOldInfo, VersionRecordMissing}, "RAGG", false,
         {Mismatch(kOldInfo), loglines::RegionMismatchLine(version.start, version.length, 0xFFFF, version.crc),
          failed}},
        // The region of a CCITT-FALSE device answered with XMODEM's value.
        {"CCITT-FALSE image, region answered by another method", Image(CrcMethod::CcittFalse),
         {kExpected, kImageInfo, ByXmodem}, "RAG", false,
         {loglines::RegionMismatchLine(kOtherRegion.start, kOtherRegion.length, kOtherRegion.crc,
                                       kOtherRegion.ccittCrc),
          failed}},
        {"unknown method: no region is asked", Image(CrcMethod::Unknown), {kExpected, kImageInfo, ByXmodem}, "RA",
         true, {ok}},
        {"unknown method, another version: fails with the restart line", Image(CrcMethod::Unknown),
         {kExpected, kOldInfo, ByXmodem}, "RA", false, {Mismatch(kOldInfo), loglines::kRestartMayTell, failed}},
        {"unknown method, the range differs", Image(CrcMethod::Unknown), {0x0002, kImageInfo, ByXmodem}, "R", false,
         {failed}},
        {"no version record, known method", Image(CrcMethod::Xmodem, false), {kExpected, {}, ByXmodem}, "RG", true,
         {ok}},
        {"no version record, unknown method", Image(CrcMethod::Unknown, false), {kExpected, {}, ByXmodem}, "R", true,
         {ok}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = Drive(CVerification::Purpose::Verify, c.image, c.device);
        EXPECT_EQ(run.requests, c.requests);
        EXPECT_EQ(run.holds, c.holds);
        EXPECT_EQ(run.lines, c.lines);
        // A failure's lines are all failure lines; a success has none.
        for (bool failure : run.failures)
            EXPECT_EQ(failure, !c.holds);
    }
}

TEST(Verification, IfChangedSkipsOnlyOnWhatAVerificationWouldAccept)
{
    struct Case {
        const char* name;
        std::shared_ptr<const ImageEvidence> image;
        Device device;
        Bytes connectInfo;
        const char* requests;
        bool holds;
        std::string firstLine;  // "" : the holds line
    };
    const std::string holdsLine =
        "The device already holds this hex file (firmware 1.2, hardware 3;4, build 1234): nothing was erased or "
        "programmed";
    const Case cases[] = {
        {"known method, everything matches", Image(CrcMethod::Xmodem), {kExpected, {}, ByXmodem}, kImageInfo, "RGG",
         true, holdsLine},
        // Every CRC matches but the device names another build: CRC-16
        // answers alone would skip a re-release whose version record's CRC
        // collides, so the identity must agree too.
        {"known method, CRCs match, old application information", Image(CrcMethod::Xmodem),
         {kExpected, {}, ByXmodem}, kOldInfo, "RGG", false,
         "The device's CRCs match the hex file, but it reports firmware 1.0, hardware 3;4, build 0017, the hex file "
         "has firmware 1.2, hardware 3;4, build 1234 (a bootloader may read its version only at its start): the "
         "device is flashed"},
        {"CCITT-FALSE device, CRCs match, old application information", Image(CrcMethod::CcittFalse),
         {kExpected, {}, ByCcitt}, kOldInfo, "RGG", false,
         "The device's CRCs match the hex file, but it reports firmware 1.0, hardware 3;4, build 0017, the hex file "
         "has firmware 1.2, hardware 3;4, build 1234 (a bootloader may read its version only at its start): the "
         "device is flashed"},
        {"CCITT-FALSE device, everything matches", Image(CrcMethod::CcittFalse), {kExpected, {}, ByCcitt},
         kImageInfo, "RGG", true, holdsLine},
        {"the range differs", Image(CrcMethod::Xmodem), {0x0101, {}, ByXmodem}, kImageInfo, "R", false,
         "The device's CRC of 24576 bytes at 0x00004000 is 0x0101, the hex file's 0x3C4D: the device is flashed"},
        {"the version record's region differs", Image(CrcMethod::Xmodem), {kExpected, {}, VersionRecordMissing},
         kImageInfo, "RGG", false,
         "The device's CRC of 16 bytes at 0x000AAFE0 is 0xFFFF, the hex file's 0x1111: the device is flashed"},
        // The range's CRC may match a stale record: nothing short of the
        // method shows the device holds these bytes.
        {"unknown method: always flashed, nothing asked", Image(CrcMethod::Unknown), {kExpected, {}, ByXmodem},
         kImageInfo, "", false, loglines::kUnknownCrcMethodFlashed},
        {"no version record", Image(CrcMethod::Xmodem, false), {kExpected, {}, ByXmodem}, kImageInfo, "", false,
         "The hex file has no version record: the device is flashed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = Drive(CVerification::Purpose::IfChanged, c.image, c.device, c.connectInfo);
        EXPECT_EQ(run.requests, c.requests);
        EXPECT_EQ(run.holds, c.holds);
        EXPECT_EQ(run.lines, std::vector<std::string>{c.firstLine});
    }
}

TEST(Verification, TextsNameTheComputedValues)
{
    EXPECT_EQ(loglines::UnknownCrcMethodLine(0x3C4D, 0x1A2B, 0x5E6F),
              "The hex file's CRC record (0x3C4D) matches neither CRC-16/XMODEM (0x1A2B) nor CRC-16/CCITT-FALSE "
              "(0x5E6F) over its bytes: only the CRC record's range can be checked on the device, and a file "
              "changed after its CRC record was made fails there");
    EXPECT_EQ(StillReports(), "The device still reports firmware 1.0, hardware 3;4, build 0017, its flash holds the "
                              "hex file's firmware 1.2, hardware 3;4, build 1234, and it may read that at its next "
                              "start");
}
