// What vexlo-sim's USB device looks like on the bus and how it behaves
// there (--usb-gadget and its options), and the checks on what the user
// gave, which are the same on every system.
#pragma once
#include <cstdint>
#include <string>

namespace sim {

struct UsbGadgetOptions {
    std::string udc;   // the USB device controller; empty: the first free one
    std::string name;  // the gadget's folder in configfs; empty: DefaultGadgetName
    std::uint16_t vendorId = 0x04d8;
    std::uint16_t productId = 0x003c;
    std::string serial;  // the USB serial-number string; empty: none
    std::string manufacturer = "Vexlo simulator";
    std::string product = "TQX-5 Bootloader";
    bool acm = false;  // a CDC ACM function too, served as the serial protocol
    // SIGUSR1, the device reset into its bootloader: off the bus this long.
    std::uint32_t resetMs = 500;
    // The cable is pulled as the N-th programming batch arrives (0: never).
    std::uint32_t pullAfterBatches = 0;
    // The gadget is made at once but joins the bus only this late (0: at once).
    std::uint32_t startOffBusMs = 0;
    // Where /sys and /dev are looked for: "/" on a real system, a scratch
    // folder in the tests.
    std::string systemRoot = "/";
};

// "04d8:003c" (hexadecimal, 1 to 4 digits each, with or without 0x) into
// the two ids; false for anything else.
bool ParseUsbIds(const std::string& text, std::uint16_t& vendorId, std::uint16_t& productId);

// "vexlo-" and the serial number, or "vexlo-" and the process id without one.
std::string DefaultGadgetName(const std::string& serial, long processId);

// A name that configfs takes as one folder and that cannot reach outside
// it: letters, digits, '.', '_' and '-', not starting with '.', at most
// 64 characters.
bool IsSafeGadgetName(const std::string& name);

}  // namespace sim
