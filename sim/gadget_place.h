// Where a gadget can be made, checked before anything is touched: configfs
// with its usb_gadget folder (libcomposite loaded), the right to write
// there, a free name, and a USB device controller (UDC) that no other
// gadget holds. Linux only.
#pragma once
#include "sim/usb_gadget_options.h"

#include <string>
#include <vector>

namespace sim {

struct GadgetPlace {
    std::string gadgetsDir;  // configfs' usb_gadget folder
    std::string udcDir;      // the UDC class folder in sysfs
    std::string name;        // the gadget's folder name
    std::string udc;         // the controller chosen
};

// A path under the system root ("/" on a real system).
std::string UnderRoot(const std::string& root, const std::string& path);

// Fills `place`, or gives the reason for refusing in `error` (one line).
bool FindGadgetPlace(const UsbGadgetOptions& options, const std::string& name, GadgetPlace& place,
                     std::string& error);

// The controllers no gadget holds, in the order of their numbers
// (dummy_udc.2 before dummy_udc.10).
std::vector<std::string> FreeUdcs(const std::string& udcDir, const std::string& gadgetsDir);

}  // namespace sim
