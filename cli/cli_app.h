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
    // A request to stop the run: 0 while none came, else the exit status
    // it asks for, 130 (Ctrl+C, SIGINT) or 143 (SIGTERM; Ctrl+Break or a
    // closed console on Windows). Set by the program's handler, or a test.
    std::atomic<int>* stop = nullptr;
    // Makes a request to stop set *stop instead of ending the process;
    // called once a run is about to touch devices.
    void (*armInterrupt)() = nullptr;
};

int RunCli(const std::vector<std::string>& args, const CliContext& context);
