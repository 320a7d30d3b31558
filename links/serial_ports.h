// The serial ports of the machine, for `vexlo-cli list` and --wait: on
// Windows the COM ports the system knows, with the names Device Manager
// shows ("USB Serial Device (COM3)"); on Linux the ports that look like a
// device's (ttyACM*, ttyUSB*) by their device paths, with the manufacturer
// and product of their USB device from udev.
#pragma once
#include <string>
#include <vector>

namespace links {

struct SerialPortInfo {
    std::string name;         // what --serial takes: "COM3"
    std::string description;  // the system's name for it; may be empty
};

// The present ports, in the order of their numbers.
std::vector<SerialPortInfo> ListSerialPorts();

// Whether the port or device exists now (it may still be in use by another
// program). Takes what --serial takes: "COM7", "\\.\COM12", a device path.
bool SerialPortPresent(const std::string& device);

// One text for one port however it is named, so that a port given twice is
// seen as such: the device a link such as /dev/serial/by-id/... points at
// (Linux), "COM7" for "com7" and "\\.\COM7" (Windows).
std::string SerialPortIdentity(const std::string& device);

}  // namespace links
