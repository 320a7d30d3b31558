// The link options of vexlo-cli: --usb [VID:PID], --serial DEVICE [--baud N],
// --udp HOST[:PORT].
#pragma once
#include "cli/loader_session.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

struct LinkOptions {
    std::string usb;  // "VID:PID" in hexadecimal, or "" for the default
    bool usbGiven = false;
    std::string serial;
    std::uint32_t baud = 115200;
    std::string udp;
};

void AddLinkOptions(CLI::App& app, LinkOptions& options);
// Turns the options into a link choice; false with a reason for bad values.
bool ResolveLinkOptions(const LinkOptions& options, LinkChoice& link, std::string& error);
// Prints the attached HID devices with the chosen ids.
int ListHidDevices(const LinkChoice& link, std::FILE* out);
