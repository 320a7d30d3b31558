// Writing a whole file so that it is either written completely or not at
// all: the bytes go to a new file beside the target, which takes the
// target's place only once it is complete. A full disk, a folder that
// cannot be written or a crash leaves an older file of that name as it was.
// Paths are UTF-8 on every system.
#pragma once
#include <string>

namespace platform {

// False with the system's reason in `error` when the file cannot be
// written; nothing is left behind then.
bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string& error);

}  // namespace platform
