/*
 * Turns a typed port name into the device path that opens it, leaving names it doesn't recognise
 * unchanged.
 */
#include "links/com_port_name.h"

#include <cctype>

namespace links {

int ComPortNumber(const std::string& name)
{
    std::string bare = name;
    if (bare.rfind("\\\\.\\", 0) == 0)
        bare = bare.substr(4);
    // After "COM" there is room for one to four digits, so the number stays at or below 9999. A
    // leading zero is refused: "COM07" gives 0, as does "COM0".
    if (bare.size() < 4 || bare.size() > 7 || std::toupper(static_cast<unsigned char>(bare[0])) != 'C' ||
        std::toupper(static_cast<unsigned char>(bare[1])) != 'O' ||
        std::toupper(static_cast<unsigned char>(bare[2])) != 'M' || bare[3] == '0')
        return 0;
    int number = 0;
    for (std::size_t i = 3; i < bare.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(bare[i])))
            return 0;
        number = number * 10 + (bare[i] - '0');
    }
    return number;
}

std::string ComPortDevicePath(const std::string& name)
{
    const int number = ComPortNumber(name);
    return number > 0 ? "\\\\.\\COM" + std::to_string(number) : name;
}

}  // namespace links
