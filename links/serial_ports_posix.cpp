#include "links/serial_ports.h"

#include <unistd.h>

namespace links {

std::vector<SerialPortInfo> ListSerialPorts()
{
    return {};
}

bool SerialPortPresent(const std::string& device)
{
    return ::access(device.c_str(), F_OK) == 0;
}

}  // namespace links
