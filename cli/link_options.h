// The link options of vexlo-cli: --usb [VID:PID] with --usb-serial SN,
// --usb-path PATH or --all; --serial DEVICE [--baud N] and --udp
// HOST[:PORT], each as often as there are devices. They become the list of
// devices a run drives.
#pragma once
#include "cli/device_job.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

struct LinkOptions {
    std::string usb;  // "VID:PID" in hexadecimal, or "" for the default
    bool usbGiven = false;
    std::string usbSerial;
    std::string usbPath;
    bool all = false;
    std::vector<std::string> serial;
    std::uint32_t baud = 115200;
    std::vector<std::string> udp;
};

void AddLinkOptions(CLI::App& app, LinkOptions& options);
// The USB ids and selection the options give (a LinkChoice of kind USB).
bool ResolveUsbChoice(const LinkOptions& options, LinkChoice& link, std::string& error);
// The devices to drive: one per --udp and --serial, every matching USB
// device with --all, else the one USB device. False with a reason for bad
// values.
bool ResolveTargets(const LinkOptions& options, links::IHidBackend& hid, std::vector<DeviceTarget>& targets,
                    std::string& error);
// A USB device as a target.
DeviceTarget UsbTarget(const LinkChoice& usb, const links::HidDeviceInfo& device);
