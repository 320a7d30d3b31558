// Line input from a file opened in binary mode, delivering lines the way a
// text-mode read on the desktop would: a CR LF at the end of a line arrives
// as a single LF, and the LF stays part of the line.
#pragma once
#include "platform/file_open.h"

#include <cstddef>
#include <cstdio>
#include <string>

namespace platform {

// No limit on the length of a line.
constexpr std::size_t kNoLineLimit = static_cast<std::size_t>(-1);

// Reads one line into `line` (replacing its content). Returns false at the
// end of the file when nothing was read. At most `limit` characters are
// taken: a longer line comes back cut to `limit` characters without its line
// end, and the rest stays unread, so an endless line (a device file, a
// corrupted image) cannot grow without bound.
bool ReadTextLine(std::FILE* file, std::string& line, std::size_t limit = kNoLineLimit);

}  // namespace platform
