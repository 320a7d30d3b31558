/*
 * Reads a dotted IPv4 address in one pass, writing the result only when the whole text fits.
 */
#include "app/ipv4_text.h"

bool ParseDottedIpv4(std::string_view text, std::uint32_t& address)
{
    std::uint32_t value = 0;
    std::size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.')
                return false;
            ++i;
        }
        const std::size_t start = i;
        unsigned number = 0;
        // Stopping after three digits makes a fourth fail as a missing dot or as leftover text.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
            number = number * 10 + static_cast<unsigned>(text[i] - '0');
            ++i;
        }
        const std::size_t digits = i - start;
        if (digits == 0 || number > 255 || (digits > 1 && text[start] == '0'))
            return false;
        value = (value << 8) | number;
    }
    if (i != text.size())
        return false;
    address = value;
    return true;
}
