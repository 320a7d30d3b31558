// File names are UTF-8 text throughout the loader. A std::filesystem::path
// made from a std::string would read it in the ANSI code page on Windows,
// which cannot hold every name; these two go through UTF-8 on every system
// (on Linux the bytes pass unchanged).
#pragma once
#include <filesystem>
#include <string>

namespace platform {

inline std::filesystem::path PathFromUtf8(const std::string& text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string PathToUtf8(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace platform
