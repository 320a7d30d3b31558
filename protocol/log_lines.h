// The log lines that report the bootloader's answers and the loaded image,
// shared by the window and the command-line loader so both say the same.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace loglines {

inline constexpr const char* kDeviceConnected = "Device connected";
inline constexpr const char* kPleaseReset = "Please reset device and invoke bootloader";
inline constexpr const char* kDeviceDisconnected = "Device disconnected";
inline constexpr const char* kFlashErased = "Flash Erased";
inline constexpr const char* kProgrammingCompleted = "Programming completed";
inline constexpr const char* kVerificationOk = "Verification successfull";
inline constexpr const char* kVerificationFailed = "Verification failed";
inline constexpr const char* kNoResponse = "No Response from the device. Operation failed";
inline constexpr const char* kHexLoaded = "Hex file loaded successfully";
inline constexpr const char* kHexLoadFailed = "Hex file loading failed";
inline constexpr const char* kRunApplication = "\nCommand issued to run application";
inline constexpr const char* kNoCrcRecord = "The hex file has no CRC record: the device cannot verify it";
inline constexpr const char* kNoImageLoaded = "No hex file is loaded";

// The line that names the loaded file, after the three version lines of
// the image: "Hex file: NAME (FULL PATH)".
std::string HexFileLine(const std::string& fullPath);
// Why an operation that verifies cannot start with this image: the image
// has no CRC record, or no image is loaded. `operation` names it.
std::string CannotVerifyLine(const std::string& operation, bool imageLoaded);

// Payload byte `i`, or 0 where the answer is shorter than the layout.
std::uint8_t PayloadByte(const std::vector<std::uint8_t>& payload, std::size_t i);

// "Bootloader Firmware Version: M.m" from a CMD_BOOT_INFO answer.
std::string BootVersionLine(const std::vector<std::uint8_t>& payload);
// The three "Device: ..." lines from a CMD_APP_INFO answer.
std::vector<std::string> AppInfoLines(const std::vector<std::uint8_t>& payload);
// The device's CRC from a CMD_READ_CRC answer.
std::uint16_t DeviceCrc(const std::vector<std::uint8_t>& payload);
// What a different application information may mean when the device's
// CRC method is not known: said after the version check's line.
inline constexpr const char* kRestartMayTell =
    "The CRC of the CRC record's range matched: a bootloader that reads its version only at its start reports "
    "the new one after a restart (Run Application, then Connect and Verify)";
// Why flash --if-changed flashes a device whose CRC method is not known.
inline constexpr const char* kUnknownCrcMethodFlashed =
    "The hex file's CRC record matches neither CRC-16/XMODEM nor CRC-16/CCITT-FALSE over its bytes: "
    "the device's CRC cannot show that it holds this hex file, so the device is flashed";

// Said once when an image loads whose CRC record neither method the loader
// knows reproduces over the image's bytes: "The hex file's CRC record
// (0x3C4D) matches neither CRC-16/XMODEM (0x1A2B) nor CRC-16/CCITT-FALSE
// (0x5E6F) over its bytes: only the CRC record's range can be checked on
// the device, and a file changed after its CRC record was made fails there".
std::string UnknownCrcMethodLine(std::uint16_t expectedCrc, std::uint16_t xmodemCrc, std::uint16_t ccittCrc);

// After "Verification successfull" when the device's flash holds the image's
// version record but its application information still names another:
// "The device still reports firmware 1.0, hardware 3;4, build 0017, its
// flash holds the hex file's firmware 1.2, hardware 3;4, build 0102, and it
// may read that at its next start".
std::string VersionNotReadYetLine(const std::vector<std::uint8_t>& appInfo, const std::uint8_t imageVersion[4],
                                  std::uint32_t imageBuild);

// The three version lines after "Hex file loaded successfully".
std::vector<std::string> ImageLines(const std::uint8_t version[4], std::uint32_t build);

// A region outside the CRC range whose CRC on the device differs from the
// image's: "Check of N bytes at 0x...: the device's CRC 0x...., the hex
// file's 0x....".
std::string RegionMismatchLine(std::uint32_t start, std::uint32_t length, std::uint16_t deviceCrc,
                               std::uint16_t imageCrc);
// The image writes more separate regions outside its CRC range than are checked.
std::string TooManyRegionsLine(std::size_t limit);

// "firmware 1.2, hardware 3;4, build 1234": the identity a CMD_APP_INFO
// answer reports, and the one an image's version record carries.
std::string DeviceIdentityText(const std::vector<std::uint8_t>& appInfo);
std::string ImageIdentityText(const std::uint8_t imageVersion[4], std::uint32_t imageBuild);

// The check that follows a matching CRC: the application info the device
// reports (a CMD_APP_INFO answer) against the image's version record.
// Returns "" when firmware version, hardware version and build agree, else
// a line that names both.
std::string VersionMismatchLine(const std::vector<std::uint8_t>& appInfo, const std::uint8_t imageVersion[4],
                                std::uint32_t imageBuild);

}  // namespace loglines
