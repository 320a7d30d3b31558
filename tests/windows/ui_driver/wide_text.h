// UTF-8 (the driver's commands and answers) to and from UTF-16 (the
// window system's text).
#pragma once

#include <string>
#include <string_view>

namespace uidriver {

std::wstring Wide(std::string_view text);
std::string Utf8(std::wstring_view text);

}  // namespace uidriver
