// The reference tools are programs of the Linux build machine: the Windows
// test programs leave out the tests that run them (tests/windows) and meet
// real tool output as files made at build time instead. A test that still
// asks for a tool fails with this reason rather than with a shell's error.
#include "tests/core/tool_runner.h"

namespace vexlo_test {

ToolResult RunTool(const std::string& commandLine)
{
    ToolResult result;
    result.output = "the reference tools run on the Linux build machine only, not under Windows: " + commandLine;
    return result;
}

}  // namespace vexlo_test
