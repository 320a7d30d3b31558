// Runs the independent reference tools the tests compare against (python3,
// objcopy, srec_cat) and captures what they print.
#pragma once
#include <string>

namespace vexlo_test {

struct ToolResult {
    int exitCode = -1;   // -1 when the command could not be run
    std::string output;  // standard output and standard error together
};

// Runs `commandLine` through the shell and waits for it (tool_runner_posix.cpp;
// on Windows the tools are not there: tool_runner_win32.cpp).
ToolResult RunTool(const std::string& commandLine);

// Single-quoted for the shell.
std::string ShellQuote(const std::string& text);

// Paths of the tools as found when the build was configured; empty when
// one was not found.
std::string Python3Path();
std::string ObjcopyPath();
std::string SrecCatPath();

}  // namespace vexlo_test
