/*
 * Runs a command through popen and collects its output up to the end of file before pclose waits
 * for the exit code.
 */
#include "tests/core/tool_runner.h"

#include <cstdio>
#include <sys/wait.h>

namespace vexlo_test {

ToolResult RunTool(const std::string& commandLine)
{
    ToolResult result;
    const std::string command = commandLine + " 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    // A child ended by a signal has no exit code and gives -1.
    result.exitCode = (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace vexlo_test
