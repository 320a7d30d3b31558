/*
 * Declares the command-line options of the USB gadget mode and runs the gadget server with them.
 * AddGadgetOptions binds the options to fields of the caller's arguments, which parsing fills in,
 * so that object must outlive the parse. RunGadget then takes the same object, converts the ids,
 * and leads the server through Check, Start, Run and Stop. Its result is the exit status: 0 for
 * success, 2 for arguments or a check that failed before the start, 1 for a failure from then on.
 */
#include "sim/gadget_cli.h"

#include "sim/usb_gadget_server.h"

#include <iostream>

namespace sim {

void AddGadgetOptions(CLI::App& app, GadgetArguments& arguments)
{
    UsbGadgetOptions& g = arguments.gadget;
    // The value is optional, so an empty controller name does not tell whether the option was
    // given; the stored option pointer can.
    arguments.option = app.add_option("--usb-gadget", g.udc,
                                      "Be a USB device (Linux, configfs) on the USB device controller UDC, "
                                      "or on the first free one; the first line printed names the gadget and "
                                      "its nodes")
                           ->expected(0, 1)
                           ->type_name("[UDC]");
    // The ids are bound as plain text here and parsed in RunGadget; the other values go straight
    // into the gadget options.
    std::vector<CLI::Option*> needing = {
        app.add_option("--gadget-name", g.name, "The gadget's folder in configfs (default vexlo-SERIAL, or "
                                                "vexlo-PID without a serial number)"),
        app.add_option("--usb-ids", arguments.ids, "USB vendor and product id in hexadecimal (default 04d8:003c)")
            ->type_name("VID:PID"),
        app.add_option("--serial-number", g.serial, "The USB serial-number string (default none)"),
        app.add_option("--usb-manufacturer", g.manufacturer, "The USB manufacturer string")->capture_default_str(),
        app.add_option("--usb-product", g.product, "The USB product string")->capture_default_str(),
        app.add_flag("--usb-acm", g.acm, "Add a CDC ACM serial port, served as the serial protocol"),
        app.add_option("--reset-ms", g.resetMs,
                       "On SIGUSR1 (a reset into the bootloader), off the bus this long")
            ->capture_default_str(),
        app.add_option("--pull-after-batches", g.pullAfterBatches,
                       "Pull the cable as the N-th programming batch arrives (unanswered); 0: never")
            ->type_name("N"),
        app.add_option("--start-off-bus", g.startOffBusMs, "Join the bus only MS after start")->type_name("MS"),
        app.add_option("--system-root", g.systemRoot,
                       "Look for /sys and /dev under DIR (for tests on a scratch tree)")
            ->type_name("DIR"),
    };
    // Giving one of these without --usb-gadget is a parse error instead of being silently ignored.
    for (CLI::Option* option : needing)
        option->needs(arguments.option);
}

int RunGadget(CSimDevice& device, GadgetArguments& arguments, const DeviceTime& deviceTime, WireStats& stats)
{
    UsbGadgetOptions& g = arguments.gadget;
    // Without --usb-ids the text is empty, and the ids already in the options stay.
    if (!arguments.ids.empty() && !ParseUsbIds(arguments.ids, g.vendorId, g.productId)) {
        std::cerr << "vexlo-sim: --usb-ids takes VID:PID in hexadecimal, such as 04d8:003c\n";
        return 2;
    }
    CUsbGadgetServer server(device, g, deviceTime);
    std::string error;
    if (!server.Check(error)) {
        std::cerr << "vexlo-sim: " << error << "\n";
        return 2;
    }
    int status = 0;
    // Run is reached only when Start succeeded; either failure leaves its reason in error.
    if (!server.Start(error) || !server.Run(error)) {
        std::cerr << "vexlo-sim: " << error << "\n";
        status = 1;
    }
    std::string left;
    // Stop is called even after a failed Start or Run, and its own failure turns a successful run
    // into status 1.
    if (!server.Stop(left)) {
        std::cerr << "vexlo-sim: " << left << "\n";
        status = 1;
    }
    // Filled in on failed runs too, but left untouched by the early returns with 2.
    stats = server.Stats();
    return status;
}

}  // namespace sim
