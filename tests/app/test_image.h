// Firmware images for the window's tests, made by real tools: srec_cat turns
// pseudo-random bytes into Intel HEX records, the version marker, version
// record and CRC record follow, and the expected CRC comes from Python's
// binascii.crc_hqx (CRC-16/XMODEM), not from our own code.
#pragma once
#include <QString>

#include <cstdint>
#include <vector>

namespace apptest {

struct ImageSpec {
    std::size_t size = 4096;      // program bytes
    std::uint32_t address = 0;    // where they load
    int bytesPerRecord = 16;
    std::uint8_t fwMajor = 1, fwMinor = 2, hwMajor = 3, hwMinor = 4;
    std::uint32_t build = 0x1234;
    unsigned seed = 1;
    bool versionRecord = true;    // the marker and the version record
    bool crcRecord = true;
};

struct TestImage {
    QString path;
    std::vector<std::uint8_t> data;  // the program bytes
    std::uint32_t address = 0;
    std::uint16_t crc = 0;           // of the program bytes
    int recordCount = 0;             // records up to and including the CRC record
};

// Writes `name` into `dir`. False with the reason in `error`.
bool MakeTestImage(const QString& dir, const QString& name, const ImageSpec& spec, TestImage& image, QString& error);

// One Intel HEX record line (no line end) with its checksum.
QString RecordLine(std::uint8_t type, std::uint16_t offset, const std::vector<std::uint8_t>& data);

// Runs a program; its standard output, or nothing with `error` set.
bool RunTool(const QString& program, const QStringList& arguments, QByteArray& output, QString& error);

}  // namespace apptest
