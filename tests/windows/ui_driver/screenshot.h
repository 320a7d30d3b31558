// A window as the screen shows it, saved as a 24-bit BMP file.
#pragma once

#include <windows.h>

#include <string>

namespace uidriver {

// Copies the window's rectangle (frame included) from the screen, as
// Alt+Print Screen does, and writes it to `path`. The window is raised
// first, so that nothing covers it. False with `error` set on failure.
bool SaveWindowShot(HWND window, const std::wstring& path, std::string& error);

}  // namespace uidriver
