/*
 * Turns the program's arguments into LaunchOptions in two stages. SplitArguments sorts them into
 * flags, named values and positional arguments without judging the values; ParseLaunchOptions then
 * answers help and version, refuses combinations that do not go together and checks each value,
 * using ParseUdpTarget for the UDP one. Problems come back as message text, and nothing is printed
 * here.
 */
#include "app/launch_options.h"

#include "app/ipv4_text.h"

#include <map>
#include <tuple>

// The port is checked before the host, so with both wrong the error names the port. `target` is
// written only when both are good.
bool ParseUdpTarget(const std::string& text, UdpTarget& target, std::string& error)
{
    std::string host = text;
    std::uint32_t port = kDefaultUdpPort;
    const std::size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        const std::string portText = text.substr(colon + 1);
        port = 0;
        // At most five digits keeps std::stoul within range, as it throws on text it can't
        // convert. "HOST:" with nothing after the colon is refused rather than given the default
        // port.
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
    std::uint32_t address = 0;
    if (!ParseDottedIpv4(host, address)) {
        error = "not an IPv4 address: " + host;
        return false;
    }
    target.address = address;
    target.port = static_cast<std::uint16_t>(port);
    return true;
}

namespace {

// The port and the baud rate are typed out in this text, so a change to kDefaultUdpPort or
// kSerialOverrideBaud needs one here as well.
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

// The arguments split into options and the rest, the way desktop programs
// read them: "--name value" or "--name=value" for an option with a value,
// "-hv" for several one-letter options, "--" before arguments that are not
// options. The last value of an option given twice counts.
struct ParsedArguments {
    bool help = false;
    bool version = false;
    std::map<std::string, std::string> values;  // by long name
    std::vector<std::string> positional;
    // Holds the first complaint about a missing or unexpected value, unless unknown options
    // replace it at the end.
    std::string error;
};

// Also serves as the list of known options with a value: a name missing here is reported as
// unknown, even if ParseLaunchOptions asks for it.
bool TakesValue(const std::string& name)
{
    return name == "udp" || name == "serial" || name == "usb-serial" || name == "usb-path";
}

ParsedArguments SplitArguments(const std::vector<std::string>& arguments)
{
    ParsedArguments parsed;
    std::vector<std::string> unknown;
    bool optionsEnded = false;
    // Starts at 1 because the first argument is the program itself.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A lone "-" and an empty argument count as positional.
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            parsed.positional.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument[1] != '-') {
            // One-letter options, several in one argument.
            const std::size_t equals = argument.find('=');
            // "-hv=1" gives the letters "hv"; both flags are set, and the error names the last
            // one, '-v'.
            const std::string letters = argument.substr(1, equals == std::string::npos ? std::string::npos : equals - 1);
            for (char letter : letters) {
                if (letter == 'h')
                    parsed.help = true;
                else if (letter == 'v')
                    parsed.version = true;
                else
                    unknown.push_back(std::string(1, letter));
            }
            if (equals != std::string::npos && parsed.error.empty())
                parsed.error = "Unexpected value after '-" + letters.substr(letters.size() - 1) + "'.";
            continue;
        }
        const std::size_t equals = argument.find('=');
        // The first '=' ends the name, so "--usb-path=a=b" gives the value "a=b".
        const std::string name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        if (name == "help" || name == "help-all" || name == "version") {
            (name == "version" ? parsed.version : parsed.help) = true;
            if (equals != std::string::npos && parsed.error.empty())
                parsed.error = "Unexpected value after '--" + name + "'.";
            continue;
        }
        if (!TakesValue(name)) {
            unknown.push_back(name);
            continue;
        }
        // "--udp=" stores an empty value here; ParseLaunchOptions refuses it later.
        if (equals != std::string::npos) {
            parsed.values[name] = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
            // Takes the next argument whatever it looks like, even one that starts with a dash,
            // and steps past it so that it is not read again.
            parsed.values[name] = arguments[++i];
        } else if (parsed.error.empty()) {
            parsed.error = "Missing value after '--" + name + "'.";
        }
    }
    // Unknown options overwrite an earlier complaint, and several are listed together.
    if (unknown.size() == 1) {
        parsed.error = "Unknown option '" + unknown.front() + "'.";
    } else if (unknown.size() > 1) {
        parsed.error = "Unknown options: ";
        for (std::size_t i = 0; i < unknown.size(); ++i)
            parsed.error += (i ? ", " : "") + unknown[i];
        parsed.error += ".";
    }
    return parsed;
}

}  // namespace

// The order of the checks decides the answer: malformed options come before help, help before
// version, and both before stray arguments, so "-hv" shows the help and "--help extra" does too.
// On false, `options` may already be partly filled, so the caller should not use it.
bool ParseLaunchOptions(const std::vector<std::string>& arguments, LaunchOptions& options, std::string& message,
                        bool& exitNow)
{
    exitNow = false;
    const ParsedArguments parsed = SplitArguments(arguments);
    if (!parsed.error.empty()) {
        message = parsed.error + "\n\n" + kUsage;
        return false;
    }
    if (parsed.help) {
        message = kUsage;
        exitNow = true;
        return true;
    }
    if (parsed.version) {
        // The pieces are joined at compile time, so VEXLO_VERSION must be a string literal.
        message = "vexlo " VEXLO_VERSION "\n";
        exitNow = true;
        return true;
    }
    if (!parsed.positional.empty()) {
        message = "unexpected argument: " + parsed.positional.front();
        return false;
    }
    // Asks whether the option was given, not whether it has a value, so an empty one still takes
    // part in the conflict checks.
    const auto isSet = [&parsed](const char* name) { return parsed.values.count(name) != 0; };
    if (isSet("udp") && isSet("serial")) {
        message = "--udp and --serial choose different links; give one of them";
        return false;
    }
    const bool usbChoice = isSet("usb-serial") || isSet("usb-path");
    if (usbChoice && (isSet("udp") || isSet("serial"))) {
        message = "--usb-serial and --usb-path choose a USB device; they do not go with --udp or --serial";
        return false;
    }
    // Pairs each option name with the member it fills, so both share one check.
    for (const auto& [name, target] :
         {std::tuple{"usb-serial", &options.usbSerial}, std::tuple{"usb-path", &options.usbPath}}) {
        if (!isSet(name))
            continue;
        *target = parsed.values.at(name);
        // An empty string in LaunchOptions means no choice was made, so an empty value given
        // explicitly must be refused here.
        if (target->empty()) {
            message = "--" + std::string(name) + ": nothing given";
            return false;
        }
    }
    if (isSet("udp")) {
        // Parsed into a local first, so options.udp stays unset when the text is wrong.
        UdpTarget target;
        std::string error;
        if (!ParseUdpTarget(parsed.values.at("udp"), target, error)) {
            message = "--udp: " + error;
            return false;
        }
        options.udp = target;
    }
    if (isSet("serial")) {
        const std::string& device = parsed.values.at("serial");
        if (device.empty()) {
            message = "--serial: no device given";
            return false;
        }
        options.serialDevice = device;
    }
    return true;
}
