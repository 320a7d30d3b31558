#include "tests/core/special_files.h"

namespace vexlo_test {

std::vector<SpecialFile> NonRegularFiles(const TempDir&)
{
    // NUL opens in every folder and reads as empty: a loader that took it
    // for a file would load an empty image.
    return {{"NUL device", "NUL"}, {"NUL device by its device name", "\\\\.\\NUL"}};
}

void ReleaseWaitingReader(const std::string&)
{
    // Nothing on Windows waits for a writer the way a FIFO does.
}

}  // namespace vexlo_test
