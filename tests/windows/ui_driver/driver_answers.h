// What the driver's commands share: the answer lines, the reading of
// numbers and times, and how long an action waits for its handler.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "window_messages.h"

namespace uidriver {

// How long a click, a key or a close waits for its handler before it is
// answered "ok pending" (a handler that opened a modal box).
constexpr UINT kActionWaitMs = 250;

std::string Ok();
std::string Ok(std::string_view value);
std::string Error(std::string_view why);

// A decimal or 0x hexadecimal number, a leading minus allowed.
std::optional<long long> Number(std::string_view text);
// A time-out of the commands: 0 to 600000 ms.
std::optional<DWORD> Milliseconds(const std::string& text);
// A window handle as the answers give it: 0x and hexadecimal digits.
std::string HandleText(HWND window);
// The answer to a click, a key or a close.
std::string Delivered(Delivery delivery, std::string_view what);

}  // namespace uidriver
