#include "tests/core/special_files.h"

#include <sys/stat.h>

#include <cstdio>
#include <stdexcept>

namespace vexlo_test {

std::vector<SpecialFile> NonRegularFiles(const TempDir& dir)
{
    const std::string fifo = dir.File("pipe.hex");
    if (::mkfifo(fifo.c_str(), 0600) != 0)
        throw std::runtime_error("cannot make the FIFO " + fifo);
    return {{"FIFO without a writer", fifo}, {"device file", "/dev/zero"}};
}

void ReleaseWaitingReader(const std::string& path)
{
    // Opening the FIFO for writing completes the reader's open; closing it
    // then gives the reader its end of file.
    if (std::FILE* writer = std::fopen(path.c_str(), "w"))
        std::fclose(writer);
}

}  // namespace vexlo_test
