/*
 * Builds the "ok" and "error" lines the commands return and parses their numeric arguments.
 * Parsing reports bad input as nullopt, leaving the wording of the error to the command.
 */
#include "driver_answers.h"

#include <charconv>
#include <cstdio>

namespace uidriver {

std::string Ok() { return "ok"; }
std::string Ok(std::string_view value) { return "ok " + std::string(value); }
std::string Error(std::string_view why) { return "error " + std::string(why); }

std::optional<long long> Number(std::string_view text)
{
    long long value = 0;
    bool negative = false;
    int base = 10;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    // from_chars takes no 0x prefix, so it is cut off here: "-0x10" is read as 10 in base 16 and
    // gives -16. A bare "0x" stays decimal and fails below on the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // The end must be reached, so "12ms" is refused instead of read as 12; a value too large for
    // long long is refused through the error code.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return negative ? -value : value;
}

std::optional<DWORD> Milliseconds(const std::string& text)
{
    auto value = Number(text);
    if (!value || *value < 0 || *value > 600000)
        return std::nullopt;
    return static_cast<DWORD>(*value);
}

std::string HandleText(HWND window)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)));
    return text;
}

std::string Delivered(Delivery delivery, std::string_view what)
{
    switch (delivery) {
    case Delivery::kDone: return Ok();
    case Delivery::kPending: return Ok("pending");
    case Delivery::kFailed: break;
    }
    return Error(std::string(what) + " was not delivered: the window is gone");
}

}  // namespace uidriver
