// Firmware images for the window's tests, made by real tools: srec_cat turns
// pseudo-random bytes into Intel HEX records, the version marker, version
// record and CRC record follow, and the expected CRC comes from Python's
// binascii.crc_hqx (CRC-16/XMODEM, or another start value of the same
// polynomial: the device's CRC method), not from our own code.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace windowtest {

struct ImageSpec {
    std::size_t size = 4096;      // program bytes
    std::uint32_t address = 0;    // where they load
    int bytesPerRecord = 16;
    std::uint8_t fwMajor = 1, fwMinor = 2, hwMajor = 3, hwMinor = 4;
    std::uint32_t build = 0x1234;
    unsigned seed = 1;
    bool versionRecord = true;    // the marker and the version record
    bool crcRecord = true;
    // The start value of the device's CRC method the CRC record is made
    // for: 0 CRC-16/XMODEM, 0xFFFF CRC-16/CCITT-FALSE, 0x1D0F CRC-16/AUG-CCITT.
    std::uint16_t crcStart = 0;
    // >= 0: this program byte is changed after the CRC was computed, as a
    // file edited after its CRC record was made (data keeps the new byte).
    int changedByte = -1;
};

struct TestImage {
    std::string path;
    std::vector<std::uint8_t> data;  // the program bytes
    std::uint32_t address = 0;
    std::uint16_t crc = 0;           // of the program bytes
    int recordCount = 0;             // records up to and including the CRC record
};

// Writes `name`.hex (and the program bytes as `name`.bin) into `dir`. False
// with the reason in `error`.
bool MakeTestImage(const std::string& dir, const std::string& name, const ImageSpec& spec, TestImage& image,
                   std::string& error);

// The five log lines of a loaded image made with ImageSpec's default
// version record: the outcome, the three version lines, the file's name.
std::vector<std::string> LoadedImageLines(const std::string& path);

// A HEX file whose second line has a wrong checksum (0x00; 0xF2 is right),
// written as `dir`/`name`; its path.
std::string WriteBadImage(const std::string& dir, const std::string& name = "bad.hex");

}  // namespace windowtest
