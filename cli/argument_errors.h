// What vexlo-cli says when its arguments cannot be parsed: the word that is
// no command (with the commands there are), the option that does not exist
// (with the nearest one: --port -> --serial), or a missing command. Other
// mistakes (a bad value, options that exclude each other) keep the
// parser's own message.
#pragma once
#include <CLI/CLI.hpp>

#include <string>
#include <vector>

// The explanation of a failed parse of `args` (without the program name)
// by `app`, or "" when the parser's own message says it best.
std::string ExplainArgumentError(const CLI::App& app, const std::vector<std::string>& args);

// `help` and `help COMMAND` as spellings of --help and COMMAND --help:
// the arguments with that word replaced; others unchanged.
std::vector<std::string> RewriteHelpCommand(const CLI::App& app, const std::vector<std::string>& args);
