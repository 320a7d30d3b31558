/*
 * Splits an Intel HEX text into lines, marks the special records among them and joins the lines
 * again with new records. The vector from SplitLines is the state the other steps share:
 * FindSpecialRecords writes roles into it, DropSpecialRecords turns the roles into dropped flags,
 * and Assemble leaves the flagged lines out. Dropping therefore has to come after finding, or no
 * line has a role to go by. The lines only view the caller's string, which has to live until
 * Assemble has copied them.
 */
#include "cli/stamp_lines.h"

#include "platform/format.h"

namespace stamping {

std::vector<HexLine> SplitLines(const std::string& text)
{
    std::vector<HexLine> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t lf = text.find('\n', at);
        // The line feed belongs to the line, so "a\nb" gives "a\n" and "b", and joining the pieces
        // gives the input back byte for byte.
        const std::size_t end = lf == std::string::npos ? text.size() : lf + 1;
        HexLine line;
        line.text = std::string_view(text).substr(at, end - at);
        std::uint8_t record[CHexImage::kMaxRecordBytes];
        std::size_t n = 0;
        bool isRecord = false;
        // A line that fails the check gets an empty record just as a blank one does; its text is
        // still kept and written out.
        if (CheckHexLine(line.text, record, n, isRecord).empty() && isRecord)
            line.record.assign(record, record + n);
        lines.push_back(std::move(line));
        at = end;
    }
    return lines;
}

SpecialRecords FindSpecialRecords(std::vector<HexLine>& lines)
{
    SpecialRecords special;
    std::vector<std::string>& found = special.found;
    // An index past the last line means that no marker is armed.
    std::size_t armedBy = lines.size();
    hexrecord::CPlacement placement;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        HexLine& l = lines[i];
        if (l.record.empty())
            continue;
        // Fed in file order, before any address is asked for, so that Address reckons with the
        // base records up to this line.
        placement.TakeBase(l.View());
        if (hexrecord::IsVersionMarker(l.View())) {
            // A later marker takes the place of an earlier one, which then keeps Role::Other and
            // is not dropped.
            armedBy = i;
        } else if (armedBy < lines.size() && hexrecord::IsVersionRecord(l.View())) {
            l.role = Role::VersionRecord;
            lines[armedBy].role = Role::VersionMarker;
            // One marker arms one version record; a second record counts only after another
            // marker.
            armedBy = lines.size();
            const std::uint32_t address = placement.Address(l.View());
            found.push_back(address == kVersionAddress
                                ? platform::FormatPrintf("a version record at line %zu", i + 1)
                                : platform::FormatPrintf("a version record at line %zu (at 0x%08X)", i + 1, address));
            // Only the first misplaced record is kept. Line numbers start at 1, which leaves 0
            // free for "none".
            if (address != kVersionAddress && !special.misplacedLine) {
                special.misplacedLine = static_cast<long>(i + 1);
                special.misplacedAddress = address;
            }
        }
        if (hexrecord::IsCrcRecord(l.View())) {
            l.role = Role::CrcRecord;
            found.push_back(platform::FormatPrintf("a CRC record at line %zu", i + 1));
        }
    }
    return special;
}

std::vector<long> DropSpecialRecords(std::vector<HexLine>& lines)
{
    std::vector<long> dropped;
    // These flags have to be complete before the markers are judged, because the loop below asks
    // which data records stay.
    for (HexLine& l : lines)
        l.dropped = l.role == Role::VersionRecord || l.role == Role::CrcRecord;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].role != Role::VersionMarker)
            continue;
        bool needed = false;
        // A marker's base holds until the next base record. With marker, version record, data
        // record, the last one stays and so keeps the marker; with a new base record before that
        // data, the marker goes.
        for (std::size_t j = i + 1; j < lines.size() && !lines[j].SetsBase(); ++j)
            needed = needed || (lines[j].IsData() && !lines[j].dropped);
        lines[i].dropped = !needed;
    }
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].dropped)
            dropped.push_back(static_cast<long>(i + 1));
    return dropped;
}

std::string RecordText(std::uint8_t type, std::uint16_t offset, const std::vector<std::uint8_t>& data,
                       const std::string& lineEnd)
{
    return hexrecord::RecordText(type, offset, data.data(), data.size(), lineEnd.c_str());
}

std::string LineEndOf(const std::vector<HexLine>& lines)
{
    // The first line that ends in a line feed decides for the whole file, even when others differ.
    for (const HexLine& l : lines)
        if (!l.text.empty() && l.text.back() == '\n')
            return l.text.size() >= 2 && l.text[l.text.size() - 2] == '\r' ? "\r\n" : "\n";
    return "\r\n";  // what objcopy writes
}

Assembled Assemble(const std::vector<HexLine>& lines, const std::vector<std::string>& added)
{
    const std::string lineEnd = LineEndOf(lines);
    // The line count stands both for "no end-of-file record found" and for the place behind the
    // last line, so such a file gets the records at its end.
    std::size_t insertAt = lines.size();
    for (std::size_t i = 0; i < lines.size() && insertAt == lines.size(); ++i)
        if (!lines[i].record.empty() && !lines[i].dropped && lines[i].Type() == hexrecord::kEndOfFile)
            insertAt = i;
    // A version marker moves the address base for what follows it: a data
    // record after the end-of-file record that relied on the base before
    // gets it back.
    std::string restoreBase;
    const HexLine* lastBase = nullptr;
    for (std::size_t i = 0; i < insertAt; ++i)
        if (!lines[i].dropped && lines[i].SetsBase())
            lastBase = &lines[i];
    for (std::size_t i = insertAt; i < lines.size() && !lines[i].SetsBase(); ++i) {
        if (lines[i].IsData() && !lines[i].dropped) {
            // Only the two address bytes of the base record are copied, and RecordText builds the
            // line anew. With no base record before, a linear base of 0 restores the starting
            // state.
            restoreBase = lastBase ? RecordText(lastBase->Type(), lastBase->Offset(),
                                                std::vector<std::uint8_t>(lastBase->Data(), lastBase->Data() + 2),
                                                lineEnd)
                                   : RecordText(hexrecord::kLinearBase, 0, {0x00, 0x00}, lineEnd);
            break;
        }
    }

    Assembled out;
    long lineNumber = 0;
    auto add = [&](std::string_view text) {
        out.text.append(text);
        ++lineNumber;
    };
    // Runs one step past the last line, so that an insertion at the end is reached too.
    for (std::size_t i = 0; i <= lines.size(); ++i) {
        if (i == insertAt) {
            // Not counted in lineNumber: it completes a line that add has counted already.
            if (!out.text.empty() && out.text.back() != '\n')
                out.text += lineEnd;  // a last line without a line end
            for (const std::string& record : added) {
                add(record);
                out.addedLines.push_back(lineNumber);
            }
            if (!restoreBase.empty())
                add(restoreBase);
        }
        if (i < lines.size() && !lines[i].dropped)
            add(lines[i].text);
    }
    return out;
}

}  // namespace stamping
