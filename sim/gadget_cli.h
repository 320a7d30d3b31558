// vexlo-sim's USB device options (--usb-gadget and the ones that shape the
// device and its bus), and the run of the simulator as a USB gadget.
#pragma once
#include "sim/sim_device.h"
#include "sim/usb_gadget_options.h"
#include "sim/wire_ledger.h"
#include "sim/wire_model.h"

#include <CLI/CLI.hpp>

#include <string>

namespace sim {

struct GadgetArguments {
    CLI::Option* option = nullptr;  // --usb-gadget
    UsbGadgetOptions gadget;
    std::string ids;
    bool Given() const { return option && option->count() != 0; }
};

// Adds --usb-gadget [UDC] and the options that need it.
void AddGadgetOptions(CLI::App& app, GadgetArguments& arguments);

// Serves the device as a USB gadget until SIGINT, SIGTERM or SIGHUP, and
// removes the gadget on every way out. The exit status: 0 after a stop
// request, 2 when the gadget could not be made at all (nothing was
// touched), 1 for a failure on the way; `stats` gets what crossed the bus.
int RunGadget(CSimDevice& device, GadgetArguments& arguments, const DeviceTime& deviceTime, WireStats& stats);

}  // namespace sim
