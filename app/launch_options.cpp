#include "app/launch_options.h"

#include <QCommandLineParser>

#include <tuple>

#include <arpa/inet.h>

bool ParseUdpTarget(const std::string& text, UdpTarget& target, std::string& error)
{
    std::string host = text;
    std::uint32_t port = kDefaultUdpPort;
    const std::size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        const std::string portText = text.substr(colon + 1);
        port = 0;
        bool ok = !portText.empty() && portText.size() <= 5;
        for (char c : portText)
            ok = ok && c >= '0' && c <= '9';
        if (ok)
            port = static_cast<std::uint32_t>(std::stoul(portText));
        if (!ok || port == 0 || port > 65535) {
            error = "not a UDP port (1 to 65535): " + portText;
            return false;
        }
    }
    if (host == "localhost")
        host = "127.0.0.1";
    in_addr address{};
    if (host.empty() || ::inet_pton(AF_INET, host.c_str(), &address) != 1) {
        error = "not an IPv4 address: " + host;
        return false;
    }
    target.address = ntohl(address.s_addr);
    target.port = static_cast<std::uint16_t>(port);
    return true;
}

namespace {

constexpr const char* kUsage =
    "Usage: vexlo [--udp HOST[:PORT] | --serial DEVICE | [--usb-serial SN] [--usb-path PATH]]\n"
    "Firmware loader for TQX-5. Without options the window uses the USB link.\n"
    "\n"
    "Options:\n"
    "  --udp HOST[:PORT]  the UDP link to HOST (dotted IPv4 or localhost), port 6234\n"
    "                     unless given; shows the Ethernet controls\n"
    "  --serial DEVICE    the serial link on DEVICE (such as /dev/ttyACM0) at 115200 baud\n"
    "  --usb-serial SN    of several USB devices, the one with this serial number\n"
    "  --usb-path PATH    of several USB devices, the one at this hidraw node\n"
    "                     (such as /dev/hidraw2); both may be given\n"
    "  -h, --help         this text\n"
    "  -v, --version      the version\n";

}  // namespace

bool ParseLaunchOptions(const QStringList& arguments, LaunchOptions& options, std::string& message, bool& exitNow)
{
    exitNow = false;
    QCommandLineParser parser;
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption udp(QStringLiteral("udp"), QStringLiteral("Use the UDP link to HOST (port 6234 unless given)."),
                                 QStringLiteral("HOST[:PORT]"));
    const QCommandLineOption serial(QStringLiteral("serial"), QStringLiteral("Use the serial link on DEVICE at 115200 baud."),
                                    QStringLiteral("DEVICE"));
    const QCommandLineOption usbSerial(QStringLiteral("usb-serial"),
                                       QStringLiteral("On the USB link, the device with this serial number."),
                                       QStringLiteral("SN"));
    const QCommandLineOption usbPath(QStringLiteral("usb-path"),
                                     QStringLiteral("On the USB link, the device at this hidraw node."),
                                     QStringLiteral("PATH"));
    parser.addOption(udp);
    parser.addOption(serial);
    parser.addOption(usbSerial);
    parser.addOption(usbPath);

    if (!parser.parse(arguments)) {
        message = parser.errorText().toStdString() + "\n\n" + kUsage;
        return false;
    }
    if (parser.isSet(help)) {
        message = kUsage;
        exitNow = true;
        return true;
    }
    if (parser.isSet(version)) {
        message = "vexlo " VEXLO_VERSION "\n";
        exitNow = true;
        return true;
    }
    if (!parser.positionalArguments().isEmpty()) {
        message = "unexpected argument: " + parser.positionalArguments().first().toStdString();
        return false;
    }
    if (parser.isSet(udp) && parser.isSet(serial)) {
        message = "--udp and --serial choose different links; give one of them";
        return false;
    }
    const bool usbChoice = parser.isSet(usbSerial) || parser.isSet(usbPath);
    if (usbChoice && (parser.isSet(udp) || parser.isSet(serial))) {
        message = "--usb-serial and --usb-path choose a USB device; they do not go with --udp or --serial";
        return false;
    }
    for (const auto& [option, name, target] :
         {std::tuple{&usbSerial, "--usb-serial", &options.usbSerial}, std::tuple{&usbPath, "--usb-path", &options.usbPath}}) {
        if (!parser.isSet(*option))
            continue;
        *target = parser.value(*option).toStdString();
        if (target->empty()) {
            message = std::string(name) + ": nothing given";
            return false;
        }
    }
    if (parser.isSet(udp)) {
        UdpTarget target;
        std::string error;
        if (!ParseUdpTarget(parser.value(udp).toStdString(), target, error)) {
            message = "--udp: " + error;
            return false;
        }
        options.udp = target;
    }
    if (parser.isSet(serial)) {
        const std::string device = parser.value(serial).toStdString();
        if (device.empty()) {
            message = "--serial: no device given";
            return false;
        }
        options.serialDevice = device;
    }
    return true;
}
