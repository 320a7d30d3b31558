/*
 * Hands out the tool paths fixed at compile time and quotes arguments for a POSIX shell.
 */
#include "tests/core/tool_runner.h"

namespace vexlo_test {

std::string ShellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        // Closes the quotes, adds an escaped quote and reopens them: a'b becomes 'a'\''b'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string Python3Path() { return VEXLO_TEST_PYTHON3; }
std::string ObjcopyPath() { return VEXLO_TEST_OBJCOPY; }
std::string SrecCatPath() { return VEXLO_TEST_SREC_CAT; }

}  // namespace vexlo_test
