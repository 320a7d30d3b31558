// Paths that exist but are no regular file, which the image reader must
// refuse without reading: a FIFO without a writer (whose open would wait
// for ever) and a device on Linux, the NUL device on Windows. One file per
// system beside this header.
#pragma once
#include "tests/core/temp_dir.h"

#include <string>
#include <vector>

namespace vexlo_test {

struct SpecialFile {
    std::string name;  // what it is, for the test's messages
    std::string path;
};

// Makes what needs making inside `dir`; throws std::runtime_error when it can't.
std::vector<SpecialFile> NonRegularFiles(const TempDir& dir);

// Lets a reader go that waits on `path` (a FIFO's open waits for a writer),
// once a test has seen it blocked.
void ReleaseWaitingReader(const std::string& path);

}  // namespace vexlo_test
