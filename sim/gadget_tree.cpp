#include "sim/gadget_tree.h"

#include <cstdio>

namespace sim {

const std::vector<std::uint8_t> kBootloaderReportDescriptor = {
    0x06, 0x00, 0xff,  // usage page: vendor defined
    0x09, 0x01,        // usage 1
    0xa1, 0x01,        // collection: application
    0x19, 0x01, 0x29, 0x40,  //   usages 1 to 64
    0x15, 0x00, 0x26, 0xff, 0x00,  //   each byte 0 to 255
    0x75, 0x08, 0x95, 0x40,  //   64 fields of 8 bits
    0x81, 0x00,              //   input report
    0x19, 0x01, 0x29, 0x40,  //   usages 1 to 64
    0x91, 0x00,              //   output report
    0xc0,                    // end of collection
};

namespace {

std::string Hex4(std::uint16_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

}  // namespace

std::vector<GadgetStep> GadgetTreeSteps(const UsbGadgetOptions& options, const std::string& name)
{
    using Kind = GadgetStep::Kind;
    const std::string g = name + "/";
    std::vector<GadgetStep> steps = {
        {Kind::MakeFolder, name, {}},
        {Kind::Write, g + "idVendor", Hex4(options.vendorId)},
        {Kind::Write, g + "idProduct", Hex4(options.productId)},
        {Kind::Write, g + "bcdDevice", "0x0100"},
        {Kind::Write, g + "bcdUSB", "0x0200"},
    };
    if (options.acm) {
        // Two functions in one configuration: an interface association
        // descriptor, which Windows needs to bind the serial port's pair
        // of interfaces (class "miscellaneous", subclass 2, protocol 1).
        steps.push_back({Kind::Write, g + "bDeviceClass", "0xef"});
        steps.push_back({Kind::Write, g + "bDeviceSubClass", "0x02"});
        steps.push_back({Kind::Write, g + "bDeviceProtocol", "0x01"});
    }
    // The folders a real configfs makes with the gadget itself: made here
    // when they are missing (a scratch tree), left alone when the kernel has.
    steps.push_back({Kind::MakeFolder, g + "strings", {}});
    steps.push_back({Kind::MakeFolder, g + "strings/0x409", {}});
    if (!options.serial.empty())
        steps.push_back({Kind::Write, g + "strings/0x409/serialnumber", options.serial});
    steps.push_back({Kind::Write, g + "strings/0x409/manufacturer", options.manufacturer});
    steps.push_back({Kind::Write, g + "strings/0x409/product", options.product});

    steps.push_back({Kind::MakeFolder, g + "functions", {}});
    steps.push_back({Kind::MakeFolder, g + kHidFunction, {}});
    steps.push_back({Kind::Write, g + kHidFunction + "/protocol", "0"});
    steps.push_back({Kind::Write, g + kHidFunction + "/subclass", "0"});
    steps.push_back({Kind::Write, g + kHidFunction + "/report_length", "64"});
    steps.push_back({Kind::Write, g + kHidFunction + "/report_desc",
                     std::string(kBootloaderReportDescriptor.begin(), kBootloaderReportDescriptor.end())});
    if (options.acm)
        steps.push_back({Kind::MakeFolder, g + kAcmFunction, {}});

    steps.push_back({Kind::MakeFolder, g + "configs", {}});
    steps.push_back({Kind::MakeFolder, g + "configs/c.1", {}});
    steps.push_back({Kind::Write, g + "configs/c.1/MaxPower", "100"});
    steps.push_back({Kind::MakeFolder, g + "configs/c.1/strings", {}});
    steps.push_back({Kind::MakeFolder, g + "configs/c.1/strings/0x409", {}});
    steps.push_back({Kind::Write, g + "configs/c.1/strings/0x409/configuration", "TQX-5 bootloader"});
    steps.push_back({Kind::Link, g + "configs/c.1/hid.usb0", g + kHidFunction});
    if (options.acm)
        steps.push_back({Kind::Link, g + "configs/c.1/acm.usb0", g + kAcmFunction});
    return steps;
}

}  // namespace sim
