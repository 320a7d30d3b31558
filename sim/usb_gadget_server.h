// The simulated bootloader as a real USB device (vexlo-sim --usb-gadget):
// a configfs gadget with the bootloader's HID interface, and a CDC ACM
// serial port on request, bound to a USB device controller and served
// from /dev/hidgN and /dev/ttyGSn. The bus comes and goes as the
// bootloader's does (sim/bus_control.h): SIGUSR1 resets the device into
// its bootloader, SIGUSR2 pulls the cable. SIGINT, SIGTERM and SIGHUP end
// the run; the gadget is removed on every way out. Linux only: on Windows
// Check says so.
#pragma once
#include "sim/sim_device.h"
#include "sim/usb_gadget_options.h"
#include "sim/wire_ledger.h"
#include "sim/wire_model.h"

#include <memory>
#include <string>

namespace sim {

class CUsbGadgetServer {
public:
    CUsbGadgetServer(CSimDevice& device, const UsbGadgetOptions& options, const DeviceTime& deviceTime);
    // Leaves the bus and removes the gadget, whatever happened before.
    ~CUsbGadgetServer();
    CUsbGadgetServer(const CUsbGadgetServer&) = delete;
    CUsbGadgetServer& operator=(const CUsbGadgetServer&) = delete;

    // Takes the signals from here on and checks, touching nothing, that a
    // gadget can be made; the reason for refusing in `error` when not.
    bool Check(std::string& error);
    // Makes the gadget and joins the bus (at once or after the delay asked
    // for); the first join prints the ready line.
    bool Start(std::string& error);
    // Serves until SIGINT, SIGTERM or SIGHUP (true) or a failure (false).
    bool Run(std::string& error);
    // Leaves the bus and removes the gadget; false with what is left.
    bool Stop(std::string& error);
    WireStats Stats() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace sim
