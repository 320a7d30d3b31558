/*
 * Turns one wide line into UTF-8 arguments, in order. A null line and a failed split both come
 * back as an empty vector.
 */
#include "platform/command_line.h"

#include "platform/utf8_path.h"

#include <windows.h>
#include <shellapi.h>

#include <memory>

namespace platform {

std::vector<std::string> SplitCommandLine(const wchar_t* commandLine)
{
    if (!commandLine)
        return {};
    int count = 0;
    // The array is one block from LocalAlloc.
    const std::unique_ptr<LPWSTR, decltype(&::LocalFree)> words(::CommandLineToArgvW(commandLine, &count),
                                                               &::LocalFree);
    if (!words)
        return {};
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(count));
    // Each word is converted into its own string before words frees the block on return.
    for (int i = 0; i < count; ++i)
        arguments.push_back(WideToUtf8(words.get()[i]));
    return arguments;
}

}  // namespace platform
