/*
 * Converts text between UTF-8 and UTF-16 with two system calls each way, one to measure and one to
 * fill, and builds error texts on top of that. A conversion that fails gives an empty string, the
 * same as empty input.
 */
#include "platform/utf8_path.h"

#include <windows.h>

namespace platform {

std::wstring Utf8ToWide(const std::string& text)
{
    if (text.empty())
        return {};
    // The explicit length keeps embedded nulls and leaves the terminator out of n: the two UTF-8
    // bytes of "é" give n = 1.
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string WideToUtf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                        nullptr);
    std::string narrow(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n, nullptr,
                              nullptr);
    return narrow;
}

std::string WideToUtf8(const wchar_t* text) { return text ? WideToUtf8(std::wstring(text)) : std::string(); }

std::string SystemErrorText(std::uint32_t code)
{
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system stores a pointer to its own buffer, hence the cast of
    // &buffer and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 as they are,
    // since no arguments are passed.
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD n = ::FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                               reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (n == 0)  // no English texts installed: the user's language
        n = ::FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n > 0 && buffer) {
        text = WideToUtf8(std::wstring(buffer, n));
        // "Access is denied." with its CR LF becomes "Access is denied", which fits inside a
        // longer sentence.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                                 text.back() == '.'))
            text.pop_back();
    }
    if (buffer)
        ::LocalFree(buffer);
    // The result is never empty, even for a code the system has no text for.
    if (text.empty())
        text = "system error " + std::to_string(code);
    return text;
}

}  // namespace platform
