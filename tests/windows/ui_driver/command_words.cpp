/*
 * Splits a command line into words and writes text back as JSON strings, so a word with blanks or
 * line breaks still fits on one line. SplitWords walks the line with one position, which
 * ReadJsonString takes by reference and moves past each quoted word. ReadJsonString decodes
 * escapes with HexQuad and AppendUtf8. JsonString is the way back for answers. Bytes that are not
 * escapes are copied as they stand, so UTF-8 input comes out as the same UTF-8.
 */
#include "command_words.h"

#include <cstdint>

namespace uidriver {
namespace {

// Picks one to four bytes by the size of the code point. U+00FC needs two: 0xFC >> 6 is 3, giving
// 0xC3, and 0xFC & 0x3F is 0x3C, giving 0xBC. Surrogates must be joined or refused by the caller,
// as no branch here looks for them.
void AppendUtf8(std::string& out, std::uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Reads exactly four digits, upper or lower case, and does not move the caller's position. Too few
// characters left and a wrong digit both give nullopt.
std::optional<std::uint32_t> HexQuad(std::string_view line, std::size_t at)
{
    if (at + 4 > line.size())
        return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = line[i];
        value <<= 4;
        if (c >= '0' && c <= '9')
            value |= static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value |= static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            value |= static_cast<std::uint32_t>(c - 'A' + 10);
        else
            return std::nullopt;
    }
    return value;
}

// Reads the JSON string that starts at line[pos] (a quote); pos ends after
// the closing quote.
std::optional<std::string> ReadJsonString(std::string_view line, std::size_t& pos, std::string& error)
{
    std::string out;
    // The caller has already seen the opening quote here, so it is skipped unchecked.
    ++pos;
    while (pos < line.size()) {
        const char c = line[pos++];
        if (c == '"')
            return out;
        if (static_cast<unsigned char>(c) < 0x20) {
            error = "a control character inside a quoted word";
            return std::nullopt;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash as the last character leaves the loop and is reported as a missing closing
        // quote.
        if (pos >= line.size())
            break;
        const char escaped = line[pos++];
        switch (escaped) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            auto code = HexQuad(line, pos);
            if (!code) {
                error = "\\u needs four hexadecimal digits";
                return std::nullopt;
            }
            pos += 4;
            if (*code >= 0xD800 && *code < 0xDC00) {
                // A character beyond the BMP comes as a surrogate pair.
                std::optional<std::uint32_t> low;
                if (pos + 1 < line.size() && line[pos] == '\\' && line[pos + 1] == 'u')
                    low = HexQuad(line, pos + 2);
                if (!low || *low < 0xDC00 || *low > 0xDFFF) {
                    error = "a lone surrogate in \\u escapes";
                    return std::nullopt;
                }
                // Skips the second escape, all six characters of it. Each half carries ten bits:
                // D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                pos += 6;
                *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
            } else if (*code >= 0xDC00 && *code <= 0xDFFF) {
                error = "a lone surrogate in \\u escapes";
                return std::nullopt;
            }
            AppendUtf8(out, *code);
            break;
        }
        default:
            error = std::string("unknown escape \\") + escaped;
            return std::nullopt;
        }
    }
    error = "a quoted word without its closing quote";
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::string>> SplitWords(std::string_view line, std::string& error)
{
    std::vector<std::string> words;
    std::size_t pos = 0;
    while (true) {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\r'))
            ++pos;
        if (pos >= line.size())
            return words;
        // A quote counts only at the start of a word: ab"c is one bare word with the quote kept.
        // An empty pair of quotes gives an empty word, which a bare word can never be.
        if (line[pos] == '"') {
            auto word = ReadJsonString(line, pos, error);
            if (!word)
                return std::nullopt;
            words.push_back(std::move(*word));
            continue;
        }
        const std::size_t start = pos;
        while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t' && line[pos] != '\r')
            ++pos;
        words.emplace_back(line.substr(start, pos - start));
    }
}

std::string JsonString(std::string_view text)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out += kHex[(c >> 4) & 0xF];
                out += kHex[c & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

}  // namespace uidriver
