// vexlo-uidriver: drives a dialog of another process the way Windows UI
// tests do, for the window's tests under Wine. One command a line on
// stdin, one answer a line on stdout (README.md).
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "command_words.h"
#include "ui_driver.h"

int main()
{
    // Answers end with LF only and go out at once: the test reads a line
    // per command.
    ::_setmode(::_fileno(stdout), _O_BINARY);
    uidriver::CUiDriver driver;
    std::string line;
    while (!driver.QuitAsked() && std::getline(std::cin, line)) {
        std::string error;
        const auto words = uidriver::SplitWords(line, error);
        const std::string answer = words ? driver.Run(*words) : "error " + error;
        std::fwrite(answer.data(), 1, answer.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    return 0;
}
