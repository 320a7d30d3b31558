#include "platform/text_file.h"

namespace platform {

bool ReadTextLine(std::FILE* file, std::string& line)
{
    line.clear();
    if (!file)
        return false;
    int c;
    while ((c = std::getc(file)) != EOF) {
        line += static_cast<char>(c);
        if (c == '\n')
            break;
    }
    if (line.empty())
        return false;
    const std::size_t n = line.size();
    if (n >= 2 && line[n - 1] == '\n' && line[n - 2] == '\r')
        line.erase(n - 2, 1);
    return true;
}

std::FILE* OpenForReading(const std::string& path)
{
    return std::fopen(path.c_str(), "rb");
}

}  // namespace platform
