// The window's options for development and the simulator. Without any, the
// window opens on the USB link exactly as laid out.
//   --udp HOST[:PORT]   the UDP link to HOST (dotted IPv4 or "localhost"),
//                       port 6234 unless given; shows the Ethernet controls
//   --serial DEVICE     the serial link on DEVICE at 115200 baud
//   --usb-serial SN     on the USB link, the device with this serial number
//   --usb-path PATH     on the USB link, the device at this hidraw node
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct UdpTarget {
    std::uint32_t address = 0;  // host order, first octet most significant
    std::uint16_t port = 0;
};

struct LaunchOptions {
    std::optional<UdpTarget> udp;
    std::optional<std::string> serialDevice;
    // Which of several attached USB devices Connect opens (empty: the first).
    std::string usbSerial;
    std::string usbPath;
};

inline constexpr std::uint16_t kDefaultUdpPort = 6234;
inline constexpr std::uint32_t kSerialOverrideBaud = 115200;

// Parses "HOST[:PORT]": HOST is dotted IPv4 text (four decimal numbers 0 to
// 255) or "localhost". False with a reason when it is not one.
bool ParseUdpTarget(const std::string& text, UdpTarget& target, std::string& error);

// Parses the program's arguments (the first is the program, all UTF-8);
// needs no window system, so --help works without a display. Returns false
// with a message for the user when they are wrong; `exitNow` is set when
// --help or --version was answered and the program should end.
bool ParseLaunchOptions(const std::vector<std::string>& arguments, LaunchOptions& options, std::string& message, bool& exitNow);
