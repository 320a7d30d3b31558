/*
 * Makes the scratch directory with mkdtemp, under TMPDIR or, when that is unset or empty, under
 * /tmp.
 */
#include "tests/core/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace vexlo_test {

std::string TempDir::CreatePrivate()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vexlo-test-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable, NUL-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
        throw std::runtime_error("cannot create a temporary directory from " + pattern);
    return buffer.data();
}

}  // namespace vexlo_test
