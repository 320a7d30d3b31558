// Linux: the serial ports that look like a device's, USB CDC ACM and USB
// serial adapters (ttyACM*, ttyUSB*), found through udev, each with the
// manufacturer and product strings of its USB device.
#include "links/serial_ports.h"

#include "platform/path_text.h"

#include <libudev.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <system_error>

namespace links {

namespace {

struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};

bool LooksLikeDevicePort(const std::string& sysname)
{
    return sysname.rfind("ttyACM", 0) == 0 || sysname.rfind("ttyUSB", 0) == 0;
}

std::string Text(const char* value)
{
    return value ? value : "";
}

// "Manufacturer Product" of the USB device the port belongs to; the
// hardware database's model name when the device gives no strings.
std::string Description(udev_device* tty)
{
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
    std::string manufacturer = usb ? Text(udev_device_get_sysattr_value(usb, "manufacturer")) : "";
    std::string product = usb ? Text(udev_device_get_sysattr_value(usb, "product")) : "";
    if (product.empty())
        product = Text(udev_device_get_property_value(tty, "ID_MODEL_FROM_DATABASE"));
    if (manufacturer.empty())
        manufacturer = Text(udev_device_get_property_value(tty, "ID_VENDOR_FROM_DATABASE"));
    if (manufacturer.empty() || product.empty())
        return manufacturer + product;
    return manufacturer + " " + product;
}

// ttyACM2 before ttyACM10: the name's letters, then its number.
bool PortOrder(const SerialPortInfo& a, const SerialPortInfo& b)
{
    const auto split = [](const std::string& name) {
        const std::size_t digits = name.find_last_not_of("0123456789") + 1;
        const long number = digits < name.size() ? std::strtol(name.c_str() + digits, nullptr, 10) : -1;
        return std::make_pair(name.substr(0, digits), number);
    };
    return split(a.name) < split(b.name);
}

}  // namespace

std::vector<SerialPortInfo> ListSerialPorts()
{
    std::vector<SerialPortInfo> ports;
    const std::unique_ptr<udev, UdevDeleter> context(udev_new());
    if (!context)
        return ports;
    const std::unique_ptr<udev_enumerate, UdevDeleter> enumeration(udev_enumerate_new(context.get()));
    if (!enumeration || udev_enumerate_add_match_subsystem(enumeration.get(), "tty") < 0 ||
        udev_enumerate_scan_devices(enumeration.get()) < 0)
        return ports;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration.get()))
    {
        const std::unique_ptr<udev_device, UdevDeleter> tty(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!tty || !LooksLikeDevicePort(Text(udev_device_get_sysname(tty.get()))))
            continue;
        const std::string node = Text(udev_device_get_devnode(tty.get()));
        if (!node.empty())
            ports.push_back({node, Description(tty.get())});
    }
    std::sort(ports.begin(), ports.end(), PortOrder);
    return ports;
}

bool SerialPortPresent(const std::string& device)
{
    return ::access(device.c_str(), F_OK) == 0;
}

std::string SerialPortIdentity(const std::string& device)
{
    // A link such as /dev/serial/by-id/usb-...-if00 names the port it points at.
    std::error_code error;
    const auto resolved = std::filesystem::weakly_canonical(platform::PathFromUtf8(device), error);
    return error ? device : platform::PathToUtf8(resolved);
}

}  // namespace links
