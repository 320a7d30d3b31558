// vexlo-cli as a function: arguments in, exit status out. The program's
// main calls it with the system's HID services; tests call it with
// simulated HID devices and their own streams.
#pragma once
#include "links/hid_backend.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

struct CliContext {
    links::IHidBackend* hid = nullptr;  // nullptr: the system's (hidapi)
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    // Set to end --watch (the program's SIGINT handler, or a test).
    std::atomic<bool>* stop = nullptr;
    // Makes Ctrl+C set *stop instead of ending the process (for --watch).
    void (*armInterrupt)() = nullptr;
};

int RunCli(const std::vector<std::string>& args, const CliContext& context);
