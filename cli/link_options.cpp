#include "cli/link_options.h"

#include "links/hid_link.h"

#include <arpa/inet.h>
#include <netdb.h>

namespace {

bool ParseHexId(const std::string& text, int& value)
{
    std::string t = text;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'))
        t = t.substr(2);
    if (t.empty() || t.size() > 4 || t.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    value = std::stoi(t, nullptr, 16);
    return true;
}

// IPv4 address of a host name or dotted address, network byte order.
bool ResolveIpv4(const std::string& host, std::uint32_t& address)
{
    in_addr a{};
    if (::inet_pton(AF_INET, host.c_str(), &a) == 1) {
        address = a.s_addr;
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result)
        return false;
    address = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(result);
    return true;
}

}  // namespace

void AddLinkOptions(CLI::App& app, LinkOptions& options)
{
    auto* usb = app.add_option("--usb", options.usb, "USB HID link (the default), optional VID:PID in hex, default 04d8:003c")
                    ->expected(0, 1);
    auto* serial = app.add_option("--serial", options.serial, "Serial link on DEVICE (e.g. /dev/ttyACM0)");
    app.add_option("--baud", options.baud, "Serial rate")
        ->check(CLI::IsMember({9600u, 19200u, 38400u, 57600u, 115200u}))
        ->needs(serial)
        ->capture_default_str();
    auto* udp = app.add_option("--udp", options.udp, "UDP link to HOST[:PORT], default port 6234");
    usb->excludes(serial)->excludes(udp);
    serial->excludes(udp);
    usb->each([&options](const std::string&) { options.usbGiven = true; });
    // A bare --usb gives no value to "each"; note it here as well.
    app.callback([&options, usb] { options.usbGiven = options.usbGiven || usb->count() > 0; });
}

bool ResolveLinkOptions(const LinkOptions& options, LinkChoice& link, std::string& error)
{
    if (!options.serial.empty()) {
        link.kind = LINK_SERIAL;
        link.serialDevice = options.serial;
        link.baudRate = options.baud;
        return true;
    }
    if (!options.udp.empty()) {
        link.kind = LINK_UDP;
        std::string host = options.udp;
        const auto colon = host.rfind(':');
        if (colon != std::string::npos) {
            const std::string port = host.substr(colon + 1);
            host = host.substr(0, colon);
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
    link.kind = LINK_USB;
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

int ListHidDevices(const LinkChoice& link, std::FILE* out)
{
    const auto devices = CHidLink().FindDevices(link.vendorId, link.productId);
    if (devices.empty()) {
        std::fprintf(stderr, "No HID device with VID=0x%04X and PID=0x%04X is attached\n", link.vendorId,
                     link.productId);
        return EXIT_LINK;
    }
    for (const auto& d : devices)
        std::fprintf(out, "%s  %04x:%04x  %s\n", d.path.c_str(), d.vendorId, d.productId, d.product.c_str());
    return EXIT_OK;
}
