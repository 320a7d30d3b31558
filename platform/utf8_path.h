// Windows: the system takes paths and texts as UTF-16; the loader keeps
// them as UTF-8 everywhere, and converts at the call.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);
std::string WideToUtf8(const wchar_t* text);

// The system's message for an error code (GetLastError, WSAGetLastError),
// in English where the system has it, without the trailing line end.
std::string SystemErrorText(std::uint32_t code);

}  // namespace platform
