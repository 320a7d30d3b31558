// The serial ports of the machine, for `vexlo-cli list` and --wait: on
// Windows the COM ports the system knows, with the names Device Manager
// shows ("USB Serial Device (COM3)"); Linux has no such list for now
// (ports are named by their device paths, /dev/ttyACM0).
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

}  // namespace links
