/*
 * Lists the HID devices that match the selection, then the serial ports, as text lines or one JSON
 * array. With probe set, the devices first go through RunDeviceJobs as an Info job, and the
 * results are matched back by index, so targets must be built in the order of the devices. Notices
 * and probe output go to stderr, which leaves the list alone on `out`.
 */
#include "cli/device_list.h"

#include "cli/device_job.h"
#include "cli/link_options.h"
#include "links/hid_link.h"
#include "links/serial_ports.h"

#include <nlohmann/json.hpp>

namespace {

// The pointer may lead into `text`, so it is good only while that string lives; the callers use it
// within one fprintf.
const char* OrDash(const std::string& text)
{
    return text.empty() ? "-" : text.c_str();
}

void PrintHidLine(const links::HidDeviceInfo& d, const DeviceResult* probe, std::FILE* out)
{
    std::fprintf(out, "%s  %04x:%04x  serial: %s  manufacturer: %s  product: %s", d.path.c_str(), d.vendorId,
                 d.productId, OrDash(d.serial), OrDash(d.manufacturer), OrDash(d.product));
    // A null probe means none was asked for and adds nothing. A failed one shows its failure text
    // or, if that is empty, the word for its status.
    if (probe && probe->status == EXIT_OK)
        std::fprintf(out, "  bootloader: %s  firmware: %s  hardware: %s  build: %s", probe->before.bootloader.c_str(),
                     probe->before.firmware.c_str(), probe->before.hardware.c_str(), probe->before.build.c_str());
    else if (probe)
        std::fprintf(out, "  probe: %s",
                     probe->failure.empty() ? ResultWord(Operation::Info, probe->status) : probe->failure.c_str());
    std::fprintf(out, "\n");
}

nlohmann::json HidJson(const links::HidDeviceInfo& d, const DeviceResult* probe)
{
    // The ids are plain numbers here, not hex as in the text lines: 0x1234 appears as 4660.
    nlohmann::json device = {{"link", "usb"},           {"device", "usb:" + d.path},     {"path", d.path},
                             {"vendor_id", d.vendorId}, {"product_id", d.productId},     {"serial_number", d.serial},
                             {"manufacturer", d.manufacturer}, {"product", d.product}};
    // The key is missing when no probe was asked for; a failed probe has it, with null for
    // versions it did not learn.
    if (probe)
        device["probe"] = {{"status", probe->status},
                           {"result", ResultWord(Operation::Info, probe->status)},
                           {"failure", probe->failure},
                           {"versions", VersionsJson(probe->before)}};
    return device;
}

}  // namespace

int ListDevices(const LinkChoice& usb, links::IHidBackend& hid, bool probe, bool json, std::FILE* out)
{
    CHidLink finder;
    finder.SetBackend(&hid);
    finder.SetSelection(usb.usbSerial, usb.usbPath);
    const auto devices = finder.FindDevices(usb.vendorId, usb.productId);
    std::vector<DeviceResult> probed;
    if (probe && !devices.empty()) {
        std::vector<DeviceTarget> targets;
        for (const auto& d : devices)
            targets.push_back(UsbTarget(usb, d));
        OutputOptions quiet;
        quiet.quiet = true;
        quiet.prefixDevices = true;
        // Both streams are stderr, so nothing a probe says can land in the middle of the JSON.
        COutput output(quiet, stderr, stderr);
        // The operation stays at its default, Info, and no image is set, so a probe neither erases
        // nor programs.
        JobPlan plan;
        plan.hidBackend = &hid;
        plan.probing = true;
        probed = RunDeviceJobs(targets, plan, output);
    }
    const auto ports = links::ListSerialPorts();
    if (devices.empty())
        std::fprintf(stderr, "No HID device with VID=0x%04X and PID=0x%04X is attached\n", usb.vendorId,
                     usb.productId);
    if (json) {
        nlohmann::json list = nlohmann::json::array();
        // Indexing `probed` is in range: with probe set it has one result per device, and with no
        // devices the loop does not run.
        for (std::size_t i = 0; i < devices.size(); ++i)
            list.push_back(HidJson(devices[i], probe ? &probed[i] : nullptr));
        for (const auto& port : ports)
            list.push_back({{"link", "serial"}, {"device", "serial:" + port.name}, {"path", port.name},
                            {"description", port.description}});
        // Names reported by a device need not be valid UTF-8, and dump would throw on them by
        // default; the replace handler substitutes the bad bytes. The -1 keeps the array on one
        // line.
        std::fprintf(out, "%s\n", list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    } else {
        for (std::size_t i = 0; i < devices.size(); ++i)
            PrintHidLine(devices[i], probe ? &probed[i] : nullptr, out);
        for (const auto& port : ports)
            std::fprintf(out, "%s  serial port%s%s\n", port.name.c_str(), port.description.empty() ? "" : "  ",
                         port.description.c_str());
    }
    // Output is buffered, so a full disk or closed pipe may show only at the flush. A lost list
    // outranks the EXIT_LINK for no device.
    if (std::fflush(out) != 0 || std::ferror(out))
        return EXIT_RECORD_LOST;
    return devices.empty() ? EXIT_LINK : EXIT_OK;
}
