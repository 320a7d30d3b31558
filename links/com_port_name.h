// Windows: the names of COM ports. People type "COM7" or "com12", Device
// Manager shows "COM12", and the system opens a port by its device path
// "\\.\COM12" (the bare name works only for COM1 to COM9).
#pragma once
#include <string>

namespace links {

// The number of a port named "COM7", "com7" or "\\.\COM7"; 0 for any other name.
int ComPortNumber(const std::string& name);
// The device path to open: "\\.\COMn" for a COM port name, any other
// name unchanged.
std::string ComPortDevicePath(const std::string& name);

}  // namespace links
