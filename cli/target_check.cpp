#include "cli/target_check.h"

#include "links/serial_ports.h"

#include <map>

namespace {

// What makes a target one device: the resolved address and port of a UDP
// device (its label), the port a serial name leads to, a USB device's node.
std::string Identity(const DeviceTarget& target)
{
    switch (target.link.kind) {
    case LINK_SERIAL: return "serial:" + links::SerialPortIdentity(target.link.serialDevice);
    case LINK_USB: return target.link.usbPath.empty() ? target.label : "usb:" + target.link.usbPath;
    default: return target.label;
    }
}

}  // namespace

bool FindRepeatedTarget(const std::vector<DeviceTarget>& targets, std::string& error)
{
    std::map<std::string, const DeviceTarget*> seen;
    for (const DeviceTarget& target : targets) {
        const auto [it, added] = seen.emplace(Identity(target), &target);
        if (added)
            continue;
        const std::string& first = it->second->label;
        error = first == target.label ? target.label + " is given twice"
                                      : first + " and " + target.label + " are the same device";
        error += ": one device is driven by one session at a time";
        return false;
    }
    return true;
}
