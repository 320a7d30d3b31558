// The TQX-5 bootloader's USB device as a configfs gadget: the folders,
// attribute values and links that make it, in the order they must be made
// (and so, reversed, the order they must be removed). Only data here; a
// gadget folder (sim/gadget_folder.h) carries the steps out.
#pragma once
#include "sim/usb_gadget_options.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct GadgetStep {
    enum class Kind {
        MakeFolder,  // `path`
        Write,       // `content` into the attribute `path`
        Link,        // `path` as a link to the folder `content`
    };
    Kind kind;
    std::string path;  // relative to configfs' usb_gadget folder
    std::string content;
};

// The HID report descriptor of the bootloader: one vendor-defined
// collection with a 64-byte input and a 64-byte output report, no report id.
extern const std::vector<std::uint8_t> kBootloaderReportDescriptor;

// The function folders inside a gadget, as configfs names them.
inline constexpr const char* kHidFunction = "functions/hid.usb0";
inline constexpr const char* kAcmFunction = "functions/acm.usb0";

std::vector<GadgetStep> GadgetTreeSteps(const UsbGadgetOptions& options, const std::string& name);

}  // namespace sim
