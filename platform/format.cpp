/*
 * Builds strings from two format styles. FormatPositional scans once from left to right and looks
 * values up by number, so an insert may repeat a value or take them out of order. FormatPrintf
 * measures the result first, then prints into a string of that size.
 */
#include "platform/format.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace platform {

std::string FormatPositional(const std::string& format, std::initializer_list<std::int64_t> values)
{
    const std::vector<std::int64_t> args(values);
    std::string out;
    std::size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        // %n!c!
        std::size_t j = i + 1;
        std::size_t number = 0;
        // The bound keeps number from overflowing: for 1234 the loop stops at 123 with j on the 4,
        // so the shape test fails.
        while (j < format.size() && format[j] >= '0' && format[j] <= '9' && number < 100) {
            number = number * 10 + static_cast<std::size_t>(format[j] - '0');
            ++j;
        }
        const bool shapeOk = j > i + 1 && j + 2 < format.size() && format[j] == '!' && format[j + 2] == '!';
        if (!shapeOk || number == 0 || number > args.size()) {
            // Only the '%' is copied; the scan resumes right after it.
            out += c;
            ++i;
            continue;
        }
        const char conv = format[j + 1];
        const std::int64_t v = args[number - 1];
        char buf[32];
        switch (conv) {
        case 'd':
        case 'i':
            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
            break;
        case 'u':
            // Unsigned and hex conversions keep the low 32 bits: -1 prints as 4294967295, or
            // ffffffff with x.
            std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(static_cast<std::uint32_t>(v)));
            break;
        case 'x':
            std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(static_cast<std::uint32_t>(v)));
            break;
        case 'X':
            std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(static_cast<std::uint32_t>(v)));
            break;
        default:
            out += c;
            ++i;
            continue;
        }
        out += buf;
        // With "%1!d!" at i = 0, j is 2 and i becomes 5, just past the closing mark.
        i = j + 3;
    }
    return out;
}

std::string FormatPrintf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Measuring uses up a va_list, so it gets the copy and args stays fresh for printing.
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (needed > 0) {
        // The extra char holds the terminating null, which the second resize drops.
        out.resize(static_cast<std::size_t>(needed) + 1);
        std::vsnprintf(out.data(), out.size(), format, args);
        out.resize(static_cast<std::size_t>(needed));
    }
    va_end(args);
    return out;
}

}  // namespace platform
