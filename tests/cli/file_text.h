// What a test's output file holds so far, from its start.
#pragma once
#include <cstdio>
#include <string>

namespace vexlo_test {

inline std::string FileText(std::FILE* file)
{
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    return text;
}

}  // namespace vexlo_test
