// The serial link's messages to the user, the same on every system.
#pragma once

namespace links {

constexpr const char* kSerialNotOpenText = "Not able to open com port!";
constexpr const char* kSerialSettingsText = "Error in setting the COM port!";

// A message box without a caption or an icon of its own.
void ShowSerialMessage(const char* text);

}  // namespace links
