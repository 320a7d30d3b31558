// vexlo-sim: a TQX-5 bootloader in software, over UDP, a serial port, a
// pseudo-terminal or, on Linux, as a real USB device.
#include "platform/console.h"
#include "platform/interrupt.h"
#include "platform/path_text.h"
#include "platform/system_libraries.h"
#include "sim/gadget_cli.h"
#include "sim/sim_servers.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>

#ifndef VEXLO_VERSION
// Must be a string literal: the version flag joins it to the program name by literal
// concatenation.
#define VEXLO_VERSION "unknown"
#endif

namespace {

// "X.Y" into two bytes.
bool ParseVersion(const std::string& text, std::uint8_t& major, std::uint8_t& minor)
{
    // Wider than a byte, so that 256 is seen and refused instead of wrapping to 0.
    unsigned a = 0;
    unsigned b = 0;
    char tail = 0;
    // The third conversion catches trailing text: "1.7" converts two fields and passes, "1.7b"
    // converts three and "1" only one, so both fail.
    if (std::sscanf(text.c_str(), "%u.%u%c", &a, &b, &tail) != 2 || a > 255 || b > 255)
        return false;
    // Reached only when both numbers are valid; on failure the caller's bytes keep their values.
    major = static_cast<std::uint8_t>(a);
    minor = static_cast<std::uint8_t>(b);
    return true;
}

}  // namespace

// Parses and checks the arguments, builds one device, serves it over the one chosen transport
// until interrupted, then writes the requested files. Bad option syntax, failed starts and failed
// writes return 1; a missing transport, a malformed version or a bad port returns 2.
int main(int argc, char** argv)
{
    // Before anything else: no DLL from the program's folder, and every DLL
    // the simulator needs from the system folder.
    std::string failure;
    if (!platform::PrepareSystemLibraries(failure)) {
        std::cerr << "vexlo-sim: " << failure << "\n";
        return 1;
    }
    CLI::App app{"vexlo-sim: a simulated TQX-5 bootloader for the Vexlo loader"};
    // The same syntax on every system: '/' starts a path, never an option.
    app.allow_windows_style_options(false);
    app.set_version_flag("-V,--version", "vexlo-sim " VEXLO_VERSION);
    std::string udp;
    bool pty = false;
    std::string serialPort;
    std::uint32_t serialBaud = 115200;
    std::string bootVersion = "1.7";
    std::string appVersion = "1.0";
    std::string hwVersion = "1.0";
    std::uint32_t appBuild = 0x0100;
    // Some options are parsed straight into this struct. Versions, build number, CRC method and
    // information mode go through locals first and are copied in after parsing.
    sim::SimOptions options;
    std::string flashOut;
    bool pace = false;
    sim::DeviceTime deviceTime;
    std::string wireStatsOut;

    auto* udpOpt = app.add_option("--udp", udp, "Serve UDP on HOST:PORT (port 0 picks a free one)");
    auto* ptyOpt = app.add_flag("--pty", pty, "Serve on a new pseudo-terminal; its path is the first line printed");
    auto* serialOpt = app.add_option("--serial", serialPort,
                                     "Serve on the serial port PORT (a tty device; COMn on Windows), raw 8N1; "
                                     "its name is the first line printed")
                          ->type_name("PORT");
    // The default rate doesn't trigger the dependency: only a --baud actually given demands
    // --serial.
    app.add_option("--baud", serialBaud, "Rate of --serial")
        ->check(CLI::IsMember({9600u, 19200u, 38400u, 57600u, 115200u}))
        ->needs(serialOpt)
        ->capture_default_str();
    sim::GadgetArguments gadget;
    sim::AddGadgetOptions(app, gadget);
    // An exclusion works in both directions, so each pair is named once: four transports make six
    // pairs. Another transport needs an exclusion against each of these.
    udpOpt->excludes(ptyOpt);
    serialOpt->excludes(udpOpt)->excludes(ptyOpt);
    gadget.option->excludes(udpOpt)->excludes(ptyOpt)->excludes(serialOpt);
    app.add_option("--boot-version", bootVersion, "Bootloader version X.Y")->capture_default_str();
    app.add_option("--app-version", appVersion, "Installed application's firmware version X.Y")->capture_default_str();
    app.add_option("--hw-version", hwVersion, "Installed application's hardware version X.Y")->capture_default_str();
    app.add_option("--app-build", appBuild, "Installed application's build number")->capture_default_str();
    app.add_option("--reboot-ms", options.rebootMs, "Time after Run Application until the bootloader answers again")
        ->capture_default_str();
    app.add_option("--answer-delay-ms", options.answerDelayMs, "Delay of every answer")->capture_default_str();
    // Kept as text for the help; the membership check limits it to the three names that the
    // mapping after parsing knows.
    std::string crcMethod = "xmodem";
    app.add_option("--crc-method", crcMethod,
                   "How the device computes the CRC of a range: xmodem (CRC-16/XMODEM), ccitt "
                   "(CRC-16/CCITT-FALSE) or aug (CRC-16/AUG-CCITT)")
        ->check(CLI::IsMember({"xmodem", "ccitt", "aug"}))
        ->capture_default_str();
    std::string appInfo = "live";
    app.add_option("--app-info", appInfo,
                   "What the application information reports: live (the version record now in flash) or "
                   "at-start (the one read when the bootloader started, or after Run Application)")
        ->check(CLI::IsMember({"live", "at-start"}))
        ->capture_default_str();
    app.add_flag("--silent", options.silent, "Never answer");
    app.add_option("--drop-every", options.dropEveryN, "Leave the answer to every Nth request out (0: never)");
    app.add_option("--corrupt-every", options.corruptEveryN, "Corrupt one CRC byte of every Nth answer (0: never)");
    app.add_option("--answer-pieces", options.answerPieces, "Send every answer in this many pieces")
        ->check(CLI::Range(1u, 64u));
    app.add_option("--flash-out", flashOut, "On SIGINT or SIGTERM, write the flash to this Intel HEX file");
    auto* paceOpt = app.add_flag("--pace", pace,
                                 "With --pty: time the line like a serial port at the rate the loader sets "
                                 "(10 bit times per byte, each direction on its own)");
    paceOpt->needs(ptyOpt);
    // The device's own time, on a pseudo-terminal or on a USB bus.
    app.add_option("--device-byte-ns", deviceTime.perProgrammedByteNs,
                   "With --pty or --usb-gadget: device time per programmed data byte, in ns");
    app.add_option("--device-batch-us", deviceTime.perBatchUs,
                   "With --pty or --usb-gadget: device time per programming batch, in us");
    app.add_option("--device-erase-ms", deviceTime.eraseMs,
                   "With --pty or --usb-gadget: device time of an erase, in ms");
    app.add_option("--wire-stats", wireStatsOut,
                   "On SIGINT or SIGTERM, write what crossed the link and its wire time to this file");
    // The arguments as UTF-8 on every system: a --flash-out name may hold
    // any character.
    const std::vector<std::string> args = platform::ProgramArguments(argc, argv);
    if (!args.empty())
        app.name(args.front());
    // CLI11's vector overload of parse expects the last argument first. Stopping one short of
    // rend() leaves out the program name: "vexlo-sim --pty --pace" becomes "--pace", "--pty". With
    // no arguments at all there is no name to leave out, and the end must not move.
    std::vector<std::string> reversed(args.rbegin(), args.rend() - (args.empty() ? 0 : 1));
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        // --help and --version end well; a mistake in the arguments is 1,
        // as for vexlo-cli, not the parser's own numbers.
        return app.exit(e) == 0 ? 0 : 1;
    }

    // Checked by hand because the condition is either of two options, while chained needs() calls
    // would demand both.
    if (deviceTime.Any() && !pty && !gadget.Given()) {
        std::cerr << "vexlo-sim: the --device-* options need --pty or --usb-gadget\n";
        return 1;
    }
    // The exclusions allow at most one transport and this check demands at least one, so the
    // branches below can treat UDP as what remains.
    if (udp.empty() && !pty && serialPort.empty() && !gadget.Given()) {
        std::cerr << "vexlo-sim: give --udp HOST:PORT, --pty, --serial PORT or --usb-gadget (see --help)\n";
        return 2;
    }
    // Each call writes its pair directly into the options; the first malformed version ends the
    // run before a device is built from them.
    if (!ParseVersion(bootVersion, options.bootMajor, options.bootMinor) ||
        !ParseVersion(appVersion, options.appFwMajor, options.appFwMinor) ||
        !ParseVersion(hwVersion, options.appHwMajor, options.appHwMinor)) {
        std::cerr << "vexlo-sim: versions are written X.Y with numbers 0 to 255\n";
        return 2;
    }
    options.appBuild = appBuild;
    // The last arm stands for "xmodem" alone, as the parser has refused other names. A new method
    // needs its name in the membership check and an arm here.
    options.crcInit = crcMethod == "ccitt" ? sim::SimOptions::kCrcInitCcittFalse
                      : crcMethod == "aug" ? sim::SimOptions::kCrcInitAugCcitt
                                           : sim::SimOptions::kCrcInitXmodem;
    options.appInfoAtStart = appInfo == "at-start";

    // Ctrl+C, SIGINT or SIGTERM (closing the console on Windows) is waited
    // for below, before anything is written; taken from here on, before the
    // servers start their threads.
    platform::HoldInterrupts();
    platform::PrepareConsole();

    // Built once the options are complete. Declared before the servers, so it is destroyed after
    // them.
    sim::CSimDevice device(options);
    // What is asked for at the end of a run, written whatever the run's end.
    const auto writeOutputs = [&](const sim::WireStats& wireStats) {
        // A failed statistics file doesn't stop the flash from being written; either failure makes
        // the status 1.
        int status = 0;
        if (!wireStatsOut.empty()) {
            std::ofstream stats(platform::PathFromUtf8(wireStatsOut));
            stats << sim::FormatWireStats(wireStats);
            // Flushing brings a write error out while it can still be reported; a file that could
            // not be opened fails here too.
            if (!stats.flush()) {
                std::cerr << "vexlo-sim: cannot write " << wireStatsOut << "\n";
                status = 1;
            }
        }
        if (!flashOut.empty() && !device.WriteFlashHex(flashOut)) {
            std::cerr << "vexlo-sim: cannot write " << flashOut << "\n";
            status = 1;
        }
        return status;
    };
    // The gadget has its own run from start to end, so none of the servers below is built for it.
    if (gadget.Given()) {
        sim::WireStats wireStats;
        const int status = sim::RunGadget(device, gadget, deviceTime, wireStats);
        // Nothing happened on a refusal: there is nothing to write.
        if (status == 2)
            return status;
        const int written = writeOutputs(wireStats);
        // The run's own failure takes precedence; a failed write shows only after a run that ended
        // with 0.
        return status != 0 ? status : written;
    }
    // All three are built but one is started, and the end of main stops all three: Stop must
    // therefore accept a server that never started.
    sim::CSimUdpServer udpServer(device);
    sim::CSimPtyServer ptyServer(device);
    sim::CSimSerialServer serialServer(device);
    std::string error;
    if (!serialPort.empty()) {
        if (!serialServer.Start(serialPort, serialBaud, error)) {
            std::cerr << "vexlo-sim: " << error << "\n";
            return 1;
        }
        // Printed only after a successful start, and endl flushes it, so a script reading the
        // first line through a pipe knows the port is being served.
        std::cout << serialPort << std::endl;
    } else if (pty) {
        // Set before Start, so the pacing holds from the first byte served.
        ptyServer.SetPacing(pace, deviceTime);
        if (!ptyServer.Start(error)) {
            std::cerr << "vexlo-sim: " << error << "\n";
            return 1;
        }
        std::cout << ptyServer.SlavePath() << std::endl;
    } else {
        // The last colon separates the port. Without one the whole text is the host and the port
        // stays 0, which picks a free one.
        const auto colon = udp.rfind(':');
        unsigned long port = 0;
        std::string host = udp;
        if (colon != std::string::npos) {
            host = udp.substr(0, colon);
            try {
                std::size_t used = 0;
                port = std::stoul(udp.substr(colon + 1), &used);
                // The whole tail must be digits stoul used: for "localhost:5000" that is 14 - 9 -
                // 1 = 4 of 4, while "localhost:50x" uses 2 of 3 and is refused. The throw shares
                // the handler with stoul's own exceptions for an empty or overflowing number.
                if (used != udp.size() - colon - 1 || port > 65535)
                    throw std::out_of_range("port");
            } catch (const std::exception&) {
                std::cerr << "vexlo-sim: bad port in --udp " << udp << "\n";
                return 2;
            }
        }
        if (!udpServer.Start(host, static_cast<std::uint16_t>(port), error)) {
            std::cerr << "vexlo-sim: " << error << "\n";
            return 1;
        }
        // Port() gives the port really bound, which the user can't know after asking for port 0.
        std::cout << host << ":" << udpServer.Port() << std::endl;
    }

    // Main only waits here while the started server answers the loader.
    platform::WaitForInterrupt();
    // Stopped before the outputs are written, so that the statistics and the flash no longer
    // change while they are read.
    udpServer.Stop();
    ptyServer.Stop();
    serialServer.Stop();
    // The choice follows the order of the start branches, so the numbers come from the server that
    // ran.
    return writeOutputs(!serialPort.empty() ? serialServer.Stats()
                        : pty               ? ptyServer.Stats()
                                            : udpServer.Stats());
}
