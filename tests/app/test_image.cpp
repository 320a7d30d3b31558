/*
 * Builds a seeded pseudo-random program and writes it to a .bin file, which both external tools
 * then read: srec_cat for the data records, Python for the CRC. MakeTestImage runs these steps in
 * order, since the CRC record needs the CRC and the end record has to come last. RecordLine
 * encodes the records added here, and RunTool is the single way out to other programs. The first
 * step that fails ends the work with its reason in the error string.
 */
#include "test_image.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <random>

namespace apptest {

QString RecordLine(std::uint8_t type, std::uint16_t offset, const std::vector<std::uint8_t>& data)
{
    // The count is a single byte, so data may hold at most 255 bytes. The offset goes high byte
    // first.
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(offset >> 8),
                                    static_cast<std::uint8_t>(offset), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (std::uint8_t b : bytes)
        sum += b;
    // The checksum brings the byte sum to 0 modulo 256: 02 00 00 04 00 0A adds up to 0x10, so F0
    // follows. A low sum byte of 0 gives 0x100, which the cast turns into 00.
    bytes.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
    QString line = QStringLiteral(":");
    for (std::uint8_t b : bytes)
        line += QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    return line;
}

bool RunTool(const QString& program, const QStringList& arguments, QByteArray& output, QString& error)
{
    QProcess process;
    process.start(program, arguments);
    // A program that cannot start also ends up here, as does one still running after 120 seconds.
    // The output is left untouched then.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        error = program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAllStandardError()) +
                process.errorString();
        return false;
    }
    output = process.readAllStandardOutput();
    return true;
}

namespace {

// Low byte first: 0x1234 in 4 bytes becomes 34 12 00 00.
std::vector<std::uint8_t> Le(std::uint32_t value, int bytes)
{
    std::vector<std::uint8_t> out;
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return out;
}

}  // namespace

bool MakeTestImage(const QString& dir, const QString& name, const ImageSpec& spec, TestImage& image, QString& error)
{
    // Clears what an earlier call left. After a failure the image may be partly filled.
    image = TestImage{};
    image.address = spec.address;
    // The standard fixes this generator's sequence, so the same seed and size give the same bytes
    // everywhere.
    std::mt19937 random(spec.seed);
    image.data.resize(spec.size);
    for (auto& b : image.data)
        b = static_cast<std::uint8_t>(random());

    const QString binPath = QDir(dir).filePath(name + QStringLiteral(".bin"));
    {
        // The inner scope closes the file, which flushes it before the tools open it by path.
        QFile bin(binPath);
        if (!bin.open(QIODevice::WriteOnly) ||
            bin.write(reinterpret_cast<const char*>(image.data.data()), static_cast<qint64>(image.data.size())) !=
                static_cast<qint64>(image.data.size())) {
            error = QStringLiteral("cannot write ") + binPath;
            return false;
        }
    }

    QByteArray records;
    if (!RunTool(QStringLiteral("srec_cat"),
                 {binPath, QStringLiteral("-binary"), QStringLiteral("-offset"), QString::number(spec.address),
                  QStringLiteral("-o"), QStringLiteral("-"), QStringLiteral("-intel"),
                  QStringLiteral("-obs=%1").arg(spec.bytesPerRecord)},
                 records, error))
        return false;
    QByteArray crcText;
    if (!RunTool(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import binascii,sys; print(binascii.crc_hqx(open(sys.argv[1],'rb').read(), 0))"),
                  binPath},
                 crcText, error))
        return false;
    image.crc = static_cast<std::uint16_t>(crcText.trimmed().toUInt());

    QStringList lines;
    for (const QByteArray& line : records.split('\n')) {
        const QString text = QString::fromLatin1(line).trimmed();
        // Drops srec_cat's end record, as more records are still to be appended; it is put back
        // last.
        if (text.startsWith(QLatin1Char(':')) && text != QStringLiteral(":00000001FF"))
            lines << text;
    }
    // The version marker arms the version record at 0xAFE0; the CRC record
    // names the program's range and its CRC.
    if (spec.versionRecord) {
        lines << RecordLine(4, 0, {0x00, 0x0A});
        std::vector<std::uint8_t> version(16, 0);
        version[0] = spec.fwMajor;
        version[1] = spec.fwMinor;
        version[4] = spec.hwMajor;
        version[5] = spec.hwMinor;
        // The build number is split into two low-byte-first halves at 8 and 12: 0x1234 puts 34 at
        // 8 and 12 at 9, and leaves 12 and 13 zero.
        version[8] = static_cast<std::uint8_t>(spec.build);
        version[9] = static_cast<std::uint8_t>(spec.build >> 8);
        version[12] = static_cast<std::uint8_t>(spec.build >> 16);
        version[13] = static_cast<std::uint8_t>(spec.build >> 24);
        lines << RecordLine(0, 0xAFE0, version);
    }
    if (spec.crcRecord) {
        std::vector<std::uint8_t> crcData = Le(spec.address, 4);
        const auto length = Le(static_cast<std::uint32_t>(spec.size), 4);
        crcData.insert(crcData.end(), length.begin(), length.end());
        crcData.push_back(static_cast<std::uint8_t>(image.crc));
        crcData.push_back(static_cast<std::uint8_t>(image.crc >> 8));
        lines << RecordLine(0xFA, 0, crcData);
    }
    // Taken before the end record is added, so that one is not counted.
    image.recordCount = static_cast<int>(lines.size());
    lines << QStringLiteral(":00000001FF");

    image.path = QDir(dir).filePath(name + QStringLiteral(".hex"));
    QFile hex(image.path);
    if (!hex.open(QIODevice::WriteOnly) || hex.write((lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toLatin1()) < 0) {
        error = QStringLiteral("cannot write ") + image.path;
        return false;
    }
    return true;
}

}  // namespace apptest
