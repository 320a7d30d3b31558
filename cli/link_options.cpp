/*
 * Declares the link options on a CLI11 app and turns what was parsed into device targets.
 * AddLinkOptions binds the options to a LinkOptions; after parsing, ResolveTargets builds one
 * target for each serial device and UDP address, and considers USB only when neither was given.
 * Bad text and host names that do not resolve are reported through an error string.
 */
#include "cli/link_options.h"

#include "cli/host_address.h"
#include "links/hid_link.h"

#include <algorithm>

namespace {

bool ParseHexId(const std::string& text, int& value)
{
    std::string t = text;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'))
        t = t.substr(2);
    // The limit of four digits keeps the id within 16 bits and stoi from throwing. A bare "0x"
    // keeps its prefix and fails on the x.
    if (t.empty() || t.size() > 4 || t.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    value = std::stoi(t, nullptr, 16);
    return true;
}

bool LooksLikeIpv6(const std::string& text)
{
    if (!text.empty() && text.front() == '[')
        return true;
    // HOST:PORT has a single colon, so two or more are taken as IPv6 even when the address itself
    // is malformed.
    return std::count(text.begin(), text.end(), ':') >= 2 || IsIpv6Address(text);
}

bool ResolveUdp(const std::string& text, LinkChoice& link, std::string& error)
{
    link.kind = LINK_UDP;
    // Must come before the port is split off: in "::1" the last colon would leave "1" as a port.
    if (LooksLikeIpv6(text)) {
        error = "'" + text + "' is an IPv6 address: the UDP link is IPv4 only (give an IPv4 address or host name)";
        return false;
    }
    std::string host = text;
    const auto colon = host.rfind(':');
    if (colon != std::string::npos) {
        const std::string port = host.substr(colon + 1);
        host = host.substr(0, colon);
        // The length and digit tests run first so that stoul cannot throw; 65536 passes them and
        // fails the range.
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(port) == 0 || std::stoul(port) > 65535) {
            error = "bad UDP port '" + port + "'";
            return false;
        }
        link.udpPort = static_cast<std::uint16_t>(std::stoul(port));
    }
    if (!ResolveIpv4(host, link.ipAddress)) {
        error = "cannot resolve '" + host + "' to an IPv4 address";
        return false;
    }
    return true;
}

std::string UdpLabel(const LinkChoice& link)
{
    return "udp:" + Ipv4Text(link.ipAddress) + ":" + std::to_string(link.udpPort);
}

}  // namespace

// The options object must outlive the parse, as CLI11 and the callbacks keep references to it.
void AddLinkOptions(CLI::App& app, LinkOptions& options)
{
    auto* usb = app.add_option("--usb", options.usb, "USB HID link (the default), optional VID:PID in hex, default 04d8:003c")
                    ->expected(0, 1)
                    ->type_name("VID:PID");
    auto* usbSerial = app.add_option("--usb-serial", options.usbSerial, "The USB device with this serial number")->type_name("SN");
    auto* usbPath = app.add_option("--usb-path", options.usbPath, "The USB device at this hidraw path")->type_name("PATH");
    auto* all = app.add_flag("--all", options.all, "Every attached matching USB device, in parallel");
    // One value for each --serial: otherwise a vector option would also swallow the arguments that
    // follow it.
    auto* serial = app.add_option("--serial", options.serial, "Serial link on DEVICE (e.g. /dev/ttyACM0); repeatable")
                       ->allow_extra_args(false)
                       ->type_name("DEVICE");
    app.add_option("--baud", options.baud, "Serial rate")
        ->check(CLI::IsMember({9600u, 19200u, 38400u, 57600u, 115200u}))
        ->needs(serial)
        ->capture_default_str();
    auto* udp = app.add_option("--udp", options.udp, "UDP link to HOST[:PORT], default port 6234; repeatable")
                    ->allow_extra_args(false)
                    ->type_name("HOST[:PORT]");
    // --serial and --udp do not exclude each other, so one run can have targets of both kinds.
    for (auto* option : {usb, usbSerial, usbPath, all})
        option->excludes(serial)->excludes(udp);
    all->excludes(usbSerial)->excludes(usbPath);
    usb->each([&options](const std::string&) { options.usbGiven = true; });
    // A bare --usb gives no value to "each"; note it here as well.
    app.callback([&options, usb] { options.usbGiven = options.usbGiven || usb->count() > 0; });
}

bool ResolveUsbChoice(const LinkOptions& options, LinkChoice& link, std::string& error)
{
    link.kind = LINK_USB;
    link.usbSerial = options.usbSerial;
    link.usbPath = options.usbPath;
    // An empty text leaves the ids in link as they are. On a false return the vendor id may
    // already be set, as with 04d8:zz, so link is not for use then.
    if (!options.usb.empty()) {
        const auto colon = options.usb.find(':');
        if (colon == std::string::npos || !ParseHexId(options.usb.substr(0, colon), link.vendorId) ||
            !ParseHexId(options.usb.substr(colon + 1), link.productId)) {
            error = "--usb takes VID:PID in hexadecimal, such as 04d8:003c";
            return false;
        }
    }
    return true;
}

DeviceTarget UsbTarget(const LinkChoice& usb, const links::HidDeviceInfo& device)
{
    DeviceTarget target;
    target.link = usb;
    // Path and serial come from the device found, which ties the target to that one device, while
    // the ids stay those of the choice.
    target.link.usbPath = device.path;
    target.link.usbSerial = device.serial;
    target.usbSerial = device.serial;
    target.label = "usb:" + device.path;
    return target;
}

// Serial targets come before UDP ones whatever their order on the command line. On a false return
// targets may hold those built before the error.
bool ResolveTargets(const LinkOptions& options, links::IHidBackend& hid, std::vector<DeviceTarget>& targets,
                    std::string& error)
{
    targets.clear();
    for (const std::string& device : options.serial) {
        DeviceTarget target;
        target.link.kind = LINK_SERIAL;
        target.link.serialDevice = device;
        target.link.baudRate = options.baud;
        target.label = "serial:" + device;
        targets.push_back(std::move(target));
    }
    for (const std::string& address : options.udp) {
        DeviceTarget target;
        if (!ResolveUdp(address, target.link, error))
            return false;
        target.label = UdpLabel(target.link);
        targets.push_back(std::move(target));
    }
    if (!targets.empty())
        return true;
    LinkChoice usb;
    if (!ResolveUsbChoice(options, usb, error))
        return false;
    if (options.all) {
        CHidLink link;
        link.SetBackend(&hid);
        for (const auto& device : link.FindDevices(usb.vendorId, usb.productId))
            targets.push_back(UsbTarget(usb, device));
        return true;  // none attached: the caller says so
    }
    // No lookup is made here: the target carries the request as given, and its label names the
    // most specific part, path before serial before ids.
    DeviceTarget target;
    target.link = usb;
    target.usbSerial = usb.usbSerial;
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", usb.vendorId & 0xFFFF, usb.productId & 0xFFFF);
    target.label = !usb.usbPath.empty() ? "usb:" + usb.usbPath
                   : !usb.usbSerial.empty() ? "usb:serial=" + usb.usbSerial
                                            : "usb:" + std::string(ids);
    targets.push_back(std::move(target));
    return true;
}
