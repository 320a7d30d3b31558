/*
 * Builds Intel HEX files by running Python and srec_cat on bytes from a seeded generator, and
 * supplies the log lines expected for them. MakeTestImage writes the bytes to a .bin file that
 * both tools read, then appends the version and CRC records to the converted text. The order
 * matters: the CRC is taken before the optional byte change and the records after it, so the two
 * disagree when a byte was changed.
 */
#include "test_image.h"

#include "tests/core/hex_writer.h"
#include "tests/core/tool_runner.h"

#include <fstream>
#include <random>
#include <sstream>

namespace windowtest {

namespace {

bool WriteBytes(const std::string& path, const std::string& bytes)
{
    // Binary mode keeps the bytes and the CR LF line ends exactly as given.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

bool Run(const std::string& command, std::string& output, std::string& error)
{
    const vexlo_test::ToolResult result = vexlo_test::RunTool(command);
    // On failure `output` is left as it was, and the tool's own output goes into `error`.
    if (result.exitCode != 0) {
        error = command + " failed: " + result.output;
        return false;
    }
    output = result.output;
    return true;
}

}  // namespace

bool MakeTestImage(const std::string& dir, const std::string& name, const ImageSpec& spec, TestImage& image,
                   std::string& error)
{
    using vexlo_test::ShellQuote;
    image = TestImage{};
    image.address = spec.address;
    // The standard fixes this generator's sequence, so a seed gives the same bytes on every
    // platform.
    std::mt19937 random(spec.seed);
    image.data.resize(spec.size);
    for (auto& b : image.data)
        b = static_cast<std::uint8_t>(random());

    const std::string binPath = dir + "/" + name + ".bin";
    if (!WriteBytes(binPath, std::string(image.data.begin(), image.data.end()))) {
        error = "cannot write " + binPath;
        return false;
    }
    std::string crcText;
    if (!Run(ShellQuote(vexlo_test::Python3Path()) +
                 " -c 'import binascii,sys; print(binascii.crc_hqx(open(sys.argv[1],\"rb\").read(), " +
                 std::to_string(spec.crcStart) + "))' " + ShellQuote(binPath),
             crcText, error))
        return false;
    // Python prints the CRC in decimal; stoul stops at the newline after it.
    image.crc = static_cast<std::uint16_t>(std::stoul(crcText));
    // A negative index or one past the end changes nothing. Flipping the lowest bit is sure to
    // alter the byte, and the .bin is written again because srec_cat reads it next, while
    // image.crc keeps the old value.
    if (spec.changedByte >= 0 && static_cast<std::size_t>(spec.changedByte) < image.data.size()) {
        image.data[static_cast<std::size_t>(spec.changedByte)] ^= 0x01;
        if (!WriteBytes(binPath, std::string(image.data.begin(), image.data.end()))) {
            error = "cannot write " + binPath;
            return false;
        }
    }

    std::string records;
    if (!Run(ShellQuote(vexlo_test::SrecCatPath()) + " " + ShellQuote(binPath) + " -binary -offset " +
                 std::to_string(spec.address) + " -o - -intel -obs=" + std::to_string(spec.bytesPerRecord),
             records, error))
        return false;
    std::vector<std::string> lines;
    std::istringstream recordLines(records);
    for (std::string line; std::getline(recordLines, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        // The end record is left out here and added again last, since the version and CRC records
        // must come before it.
        if (!line.empty() && line.front() == ':' && line != ":00000001FF")
            lines.push_back(line);
    }
    // The version marker arms the version record at 0xAFE0; the CRC record
    // names the program's range and its CRC.
    if (spec.versionRecord) {
        lines.push_back(vexlo_test::RecordLine(vexlo_test::VersionMarkerRecord()));
        lines.push_back(vexlo_test::RecordLine(
            vexlo_test::VersionRecord(spec.fwMajor, spec.fwMinor, spec.hwMajor, spec.hwMinor, spec.build)));
    }
    if (spec.crcRecord)
        lines.push_back(vexlo_test::RecordLine(
            vexlo_test::CrcRecord(spec.address, static_cast<std::uint32_t>(spec.size), image.crc)));
    // Taken before the end record is added, which is therefore not counted.
    image.recordCount = static_cast<int>(lines.size());
    lines.push_back(":00000001FF");

    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    image.path = dir + "/" + name + ".hex";
    if (!WriteBytes(image.path, text)) {
        error = "cannot write " + image.path;
        return false;
    }
    return true;
}

std::vector<std::string> LoadedImageLines(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    // "/tmp/a.hex" gives "Hex file: a.hex (/tmp/a.hex)"; a path without a slash is its own name.
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return {"Hex file loaded successfully", "Firmware Version of hex file: 1.2", "Hardware Version of hex file: 3;4",
            "Build number of hex file: 1234", "Hex file: " + name + " (" + path + ")"};
}

std::string WriteBadImage(const std::string& dir, const std::string& name)
{
    const std::string path = dir + "/" + name;
    // The second record's bytes add up to 0x0E, whose two's complement is 0xF2, but the record
    // ends in 00. The first record's F0 is right, so loading gets past it and stops at the second.
    WriteBytes(path, ":02000004000AF0\r\n:040000000102030400\r\n:00000001FF\r\n");
    return path;
}

}  // namespace windowtest
