#include "platform/text_file.h"

namespace platform {

bool ReadTextLine(std::FILE* file, std::string& line, std::size_t limit)
{
    line.clear();
    if (!file || limit == 0)
        return false;
    int c;
    // The stream belongs to one thread at a time: the unlocked read saves a
    // lock per character.
    while (line.size() < limit && (c = GetCharUnlocked(file)) != EOF) {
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

}  // namespace platform
