// The values of `stamp`'s options, as a person types them in a build script.
#include "cli/stamp.h"

#include "platform/format.h"

#include <cctype>

namespace {

// A whole number: decimal digits, or hexadecimal digits after 0x. No sign,
// no blanks, nothing after it, at most `max`.
bool ParseNumber(const std::string& text, std::uint64_t max, std::uint64_t& value)
{
    // "0x" alone is too short to count as hexadecimal; it is read as decimal and fails at the 'x'.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::size_t first = hex ? 2 : 0;
    // Catches the empty text only, since a hexadecimal one has at least one character after its
    // prefix.
    if (text.size() == first)
        return false;
    value = 0;
    for (std::size_t i = first; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        unsigned digit = 0;
        if (std::isdigit(c))
            digit = c - '0';
        else if (hex && std::isxdigit(c))
            digit = static_cast<unsigned>(std::tolower(c) - 'a' + 10);
        else
            return false;
        value = value * (hex ? 16 : 10) + digit;
        // Checked after each digit, so the value cannot wrap: the callers' largest limit is
        // 0xFFFFFFFF, and sixteen times that plus 15 fits easily in 64 bits.
        if (value > max)
            return false;
    }
    return true;
}

}  // namespace

bool ParseVersionPair(const std::string& text, std::uint8_t pair[2], std::string& error)
{
    const std::size_t dot = text.find('.');
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    // The character test keeps out hexadecimal parts such as "0x1.2", which ParseNumber would
    // take. A second dot, as in "1.2.3", lands in the minor part and fails there as no digit; ".3"
    // fails on its empty major part.
    if (dot == std::string::npos || text.find_first_not_of("0123456789.") != std::string::npos ||
        !ParseNumber(text.substr(0, dot), 255, major) || !ParseNumber(text.substr(dot + 1), 255, minor)) {
        error = "'" + text + "' is not a version MAJOR.MINOR with each number 0 to 255 (such as 1.3)";
        return false;
    }
    // Written only once both numbers are good, so a refused text leaves the caller's pair
    // untouched.
    pair[0] = static_cast<std::uint8_t>(major);
    pair[1] = static_cast<std::uint8_t>(minor);
    return true;
}

bool ParseBuildNumber(const std::string& text, std::uint32_t& build, std::string& error)
{
    // Parsed in 64 bits, so that 4294967296 is seen as too large instead of wrapping to 0.
    std::uint64_t value = 0;
    if (!ParseNumber(text, 0xFFFFFFFF, value)) {
        error = "'" + text + "' is not a build number from 0 to 4294967295 (decimal, or hexadecimal after 0x)";
        return false;
    }
    build = static_cast<std::uint32_t>(value);
    return true;
}

bool ParseCrcRange(const std::string& text, std::uint32_t& start, std::uint32_t& length, std::string& error)
{
    const std::size_t colon = text.find(':');
    std::uint64_t s = 0;
    std::uint64_t n = 0;
    // The first colon divides the text; a second one ends up in the length and is refused as no
    // digit. A length of 0 passes ParseNumber and needs its own test.
    if (colon == std::string::npos || !ParseNumber(text.substr(0, colon), 0xFFFFFFFF, s) ||
        !ParseNumber(text.substr(colon + 1), 0xFFFFFFFF, n) || n == 0) {
        error = "'" + text +
                "' is not a range START:LENGTH (such as 0x8000:0x18000: each number decimal or hexadecimal after "
                "0x, the start below 4 GiB, the length 1 to 0xFFFFFFFF)";
        return false;
    }
    // The sum is the address behind the last byte and may equal 4 GiB. 0xFFFF0000:0x10000 ends at
    // 0xFFFFFFFF and passes; a length of 0x10001 is refused, with 0x100000000 named as its last
    // byte. In 32 bits the sum would wrap and the test could not work.
    if (s + n > (std::uint64_t{1} << 32)) {
        error = platform::FormatPrintf("the range %s runs past the end of the 4 GiB address space (its last byte "
                                       "would be at 0x%llX)",
                                       text.c_str(), static_cast<unsigned long long>(s + n - 1));
        return false;
    }
    start = static_cast<std::uint32_t>(s);
    length = static_cast<std::uint32_t>(n);
    return true;
}

bool ParseCrcMethod(const std::string& text, CrcMethod& method, std::string& error)
{
    // The names are matched exactly, so "XMODEM" in capitals is refused.
    if (text == "xmodem") {
        method = CrcMethod::Xmodem;
    } else if (text == "ccitt") {
        method = CrcMethod::CcittFalse;
    } else {
        error = "'" + text + "' is not a CRC method: xmodem (CRC-16/XMODEM, start value 0) or ccitt "
                             "(CRC-16/CCITT-FALSE, start value 0xFFFF)";
        return false;
    }
    return true;
}
