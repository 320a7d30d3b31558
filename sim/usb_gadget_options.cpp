/*
 * Checks and converts the text a user gives for the USB gadget: the vendor and product id pair,
 * and the gadget's name. The functions keep no state and report bad input by returning false.
 */
#include "sim/usb_gadget_options.h"

#include <cctype>

namespace sim {
namespace {

bool ParseHexId(std::string text, std::uint16_t& id)
{
    // Only a prefix with something behind it is removed; a bare "0x" stays and fails at the 'x'
    // below.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text = text.substr(2);
    // Four digits are the most that fit 16 bits, so the value cannot overflow.
    if (text.empty() || text.size() > 4)
        return false;
    unsigned value = 0;
    for (const char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        // "3c" gives 3, then 3 * 16 + 12 = 60.
        value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                       ? c - '0'
                                                       : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    }
    id = static_cast<std::uint16_t>(value);
    return true;
}

}  // namespace

bool ParseUsbIds(const std::string& text, std::uint16_t& vendorId, std::uint16_t& productId)
{
    // A second colon lands in the product half and is refused there as no hex digit.
    const auto colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    // Parsed into locals so that the caller's ids change only when both halves are good.
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    if (!ParseHexId(text.substr(0, colon), vid) || !ParseHexId(text.substr(colon + 1), pid))
        return false;
    vendorId = vid;
    productId = pid;
    return true;
}

std::string DefaultGadgetName(const std::string& serial, long processId)
{
    return "vexlo-" + (serial.empty() ? std::to_string(processId) : serial);
}

bool IsSafeGadgetName(const std::string& name)
{
    if (name.empty() || name.size() > 64 || name[0] == '.')
        return false;
    for (const char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
            return false;
    return true;
}

}  // namespace sim
