/*
 * Declares the command line with CLI11, runs the chosen command and reduces the outcome to one
 * exit status. RunCli handles inspect, stamp and list first and returns; the other commands fill a
 * JobPlan, which goes with the targets to RunDeviceJobs, or to RunStation for --watch. The order
 * of the steps matters: log target, image and addresses are checked before the interrupt is armed,
 * and that comes before any waiting or device work. One COutput carries the messages and events of
 * the device run, and RunStatus asks it at the end whether events were lost.
 */
#include "cli/cli_app.h"

#include "cli/argument_errors.h"
#include "cli/device_list.h"
#include "cli/device_wait.h"
#include "cli/inspect.h"
#include "cli/run_image.h"
#include "cli/link_options.h"
#include "cli/stamp.h"
#include "cli/result_log.h"
#include "cli/result_log_file.h"
#include "cli/target_check.h"
#include "cli/station.h"

#include <CLI/CLI.hpp>

#include <iostream>

#ifndef VEXLO_VERSION
// Must be a string literal, as it is joined to "vexlo-cli " by literal concatenation where the
// version flag is set.
#define VEXLO_VERSION "unknown"
#endif

namespace {

// Shared by all commands: the FILE of each one is bound to the same `file`, and --same-hardware of
// program and flash to the same flag. This works because exactly one command is accepted per run.
struct RunOptions {
    bool quiet = false;
    bool verbose = false;
    bool json = false;
    std::string log;
    // In seconds, fractions allowed; 0 means no waiting.
    double wait = 0;
    bool watch = false;
    bool runAfter = false;
    bool ifChanged = false;
    bool sameHardware = false;
    bool probe = false;
    // Stays empty for the commands without a FILE, which is how RunCli tells whether there is an
    // image to take.
    std::string file;
};

// `stamp`'s options as typed; their values are checked once parsed.
struct StampOptions {
    std::string output;
    std::string version;
    std::string hardware;
    std::string build;
    // Empty when --crc-range is not given; the request's range then keeps its defaults.
    std::string range;
    std::string method = "xmodem";
    bool replace = false;
};

// The stamp request from its options: false with the reason in `error`.
bool MakeStampRequest(const std::string& input, const StampOptions& o, StampRequest& r, std::string& error)
{
    // The fields are filled in as the options are checked, so after a false return the request is
    // only partly set and must not be used.
    r.input = input;
    r.output = o.output;
    r.replace = o.replace;
    std::string why;
    // Captures `why` by reference, so it reads the reason that the parse function has just stored.
    // The option's name goes in front because the parse functions are not told which option they
    // serve.
    auto fail = [&](const char* option) {
        error = std::string(option) + ": " + why;
        return false;
    };
    if (!ParseVersionPair(o.version, r.firmware, why))
        return fail("--version");
    if (!ParseVersionPair(o.hardware, r.hardware, why))
        return fail("--hardware");
    if (!ParseBuildNumber(o.build, r.build, why))
        return fail("--build");
    if (!ParseCrcMethod(o.method, r.method, why))
        return fail("--crc-method");
    if (!o.range.empty()) {
        std::uint32_t start = 0;
        if (!ParseCrcRange(o.range, start, r.rangeLength, why))
            return fail("--crc-range");
        r.rangeStart = start;
    }
    return true;
}

std::string Versions(const DeviceVersions& v)
{
    // An empty firmware version stands for versions that are not known and prints as "-";
    // otherwise the form is "1.2 (57)", with the build in brackets.
    return v.firmware.empty() ? "-" : v.firmware + " (" + v.build + ")";
}

}  // namespace

// Reports a run over several devices twice, as lines for people and as one "summary" event. It
// must run before RunStatus, so that a loss while writing this event still counts in the exit
// status.
void PrintSummary(COutput& output, const std::vector<DeviceResult>& results, Operation operation)
{
    int failed = 0;
    int unchanged = 0;
    for (const auto& r : results) {
        failed += r.status != EXIT_OK;
        // Unchanged devices are a part of the successes, not a third group: three results with one
        // failure and one unchanged read "3 device(s), 2 succeeded (1 unchanged), 1 failed".
        unchanged += r.status == EXIT_OK && r.unchanged;
    }
    output.Human("", "Summary: " + std::to_string(results.size()) + " device(s), " +
                         std::to_string(results.size() - failed) + " succeeded" +
                         (unchanged ? " (" + std::to_string(unchanged) + " unchanged)" : std::string()) + ", " +
                         std::to_string(failed) + " failed");
    for (const auto& r : results) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f s", r.seconds);
        std::string line = "  " + r.target.label + (r.target.usbSerial.empty() ? "" : " (" + r.target.usbSerial + ")") +
                           ": " + ResultWord(operation, r) + ", " + Versions(r.before) + " -> " +
                           Versions(r.after) + ", " + seconds;
        if (r.status != EXIT_OK && !r.failure.empty())
            line += ": " + r.failure;
        output.Human("", line);
    }
    // Created as an array so that a run without results, such as a station stopped before a device
    // came, gives [] and not null.
    nlohmann::json devices = nlohmann::json::array();
    for (const auto& r : results)
        devices.push_back({{"device", r.target.label}, {"status", r.status}, {"result", ResultWord(operation, r)},
                           {"failure", r.failure}, {"seconds", r.seconds}});
    // The status here is that of the devices alone; the exit status can still be raised afterwards
    // by RunStatus.
    output.Event("", "summary", {{"devices", devices}, {"failed", failed}, {"unchanged", unchanged},
                                 {"status", WorstStatus(results)}});
}

int RunStatus(const std::vector<DeviceResult>& results, COutput& output)
{
    int status = WorstStatus(results);
    // The events are records too: a consumer that got only part of them
    // must not take the run for a success.
    if (output.EventsLost()) {
        output.Error("", "The JSON events could not all be written to standard output: " + output.EventsError());
        // The larger number wins. By the numbers in the help footer, a 4 for a failed verification
        // becomes 6, while the 130 of an interrupted run stays.
        status = std::max(status, static_cast<int>(EXIT_RECORD_LOST));
    }
    return status;
}

int RunCli(const std::vector<std::string>& args, const CliContext& context)
{
    CLI::App app{"vexlo-cli: erase, program, verify and start TQX-5 firmware over USB HID, serial or UDP"};
    // Set by hand because the parse below gets only the arguments, without the program name that
    // CLI11 could otherwise show in the help.
    app.name("vexlo-cli");
    // The same syntax on every system: an argument that starts with '/' is
    // a path (a Unix one, or the root of a Windows drive), never an option.
    app.allow_windows_style_options(false);
    // Exactly one command. The choice of the operation further down depends on this.
    app.require_subcommand(1);
    // Link and output options are taken before or after the command.
    app.fallthrough();
    app.set_version_flag("-V,--version", "vexlo-cli " VEXLO_VERSION);
    app.footer("Exit status: 0 success; 1 bad arguments, a refused image or result log;\n"
               "2 link not opened; 3 no response; 4 verification failed; 5 device\n"
               "disconnected; 6 a result (or stamp's output) not written; 130 interrupted\n"
               "(Ctrl+C, SIGINT), 143 asked to terminate (SIGTERM): the unfinished\n"
               "devices are recorded as interrupted. With several devices, the worst.\n"
               "See man vexlo-cli.");
    LinkOptions linkOptions;
    AddLinkOptions(app, linkOptions);
    // CLI11 keeps references to these fields and writes to them during the parse, so the struct
    // has to stay in place until then.
    RunOptions run;
    auto* quiet = app.add_flag("-q,--quiet", run.quiet, "Print only errors and the final result");
    auto* verbose = app.add_flag("-v,--verbose", run.verbose, "Add a line for each request sent, repeated and answered");
    quiet->excludes(verbose);
    app.add_flag("--json", run.json, "Newline-delimited JSON events on stdout, human lines on stderr");
    app.add_option("--log", run.log, "Append one JSON line per device result to FILE")->type_name("FILE");
    // The range is checked during the parse: a negative time, or one above 86400 seconds (24
    // hours), ends as a usage error before anything else happens.
    app.add_option("--wait", run.wait, "Wait up to SECONDS for the device to appear")->type_name("SECONDS")->check(CLI::Range(0.0, 86400.0));

    auto* info = app.add_subcommand("info", "Connect and show the bootloader's and the application's versions");
    auto* inspect = app.add_subcommand(
        "inspect", "Check an image and show what it carries: versions, CRC, memory map, SHA-256 (no device needed)");
    inspect->add_option("FILE", run.file, "Intel HEX image")->required();
    auto* erase = app.add_subcommand("erase", "Erase the application flash");
    auto* program = app.add_subcommand("program", "Program an image (without erasing first)");
    program->add_option("FILE", run.file, "Intel HEX image")->required();
    program->add_flag("--same-hardware", run.sameHardware,
                      "Refuse a device whose application is for another hardware version");
    auto* verify = app.add_subcommand("verify", "Compare the device's CRC with the image's");
    verify->add_option("FILE", run.file, "Intel HEX image")->required();
    auto* flash = app.add_subcommand("flash", "Erase, program and verify an image");
    flash->add_option("FILE", run.file, "Intel HEX image")->required();
    flash->add_flag("--run", run.runAfter, "Start the application after a verified flash");
    flash->add_flag("--watch", run.watch, "Station mode: flash each matching USB device as it is plugged in, until Ctrl+C");
    flash->add_flag("--if-changed", run.ifChanged,
                    "Leave a device that already holds the image untouched (same version record and CRCs)");
    flash->add_flag("--same-hardware", run.sameHardware,
                    "Refuse a device whose application is for another hardware version");
    auto* runApp = app.add_subcommand("run", "Start the application");
    auto* list = app.add_subcommand("list", "List the attached HID devices with the chosen ids, and the serial ports");
    list->add_flag("--probe", run.probe, "Also connect to each and show its versions");
    auto* stamp = app.add_subcommand(
        "stamp", "Add the version marker, version record and CRC record to a toolchain's HEX file (no device needed)");
    StampOptions stampOptions;
    stamp->add_option("FILE", run.file, "Intel HEX file from the toolchain (objcopy -O ihex)")->required();
    stamp->add_option("-o,--output", stampOptions.output, "The stamped image to write (whole or not at all)")
        ->type_name("OUT")
        ->required();
    // Has the same name as the program's own --version. After `stamp` the command's option is
    // found first and takes a value; before it, --version prints the program's version.
    stamp->add_option("--version", stampOptions.version, "Firmware version of the version record")
        ->type_name("X.Y")
        ->required();
    stamp->add_option("--hardware", stampOptions.hardware, "Hardware version of the version record")
        ->type_name("X.Y")
        ->required();
    stamp->add_option("--build", stampOptions.build, "Build number (decimal, or hexadecimal after 0x)")
        ->type_name("N")
        ->required();
    stamp->add_option("--crc-range", stampOptions.range,
                      "The CRC record's range (default: lowest to highest address the application writes)")
        ->type_name("START:LENGTH");
    stamp->add_option("--crc-method", stampOptions.method,
                      "How the device computes its CRC: xmodem (CRC-16/XMODEM, the default) or ccitt (CRC-16/CCITT-FALSE)")
        ->type_name("METHOD");
    stamp->add_flag("--replace", stampOptions.replace, "Put new records in place of the file's version and CRC records");

    // Drops the program name; an empty vector has none, and the offset 0 keeps the range valid.
    // `given` stays in the typed order for ExplainArgumentError.
    const std::vector<std::string> given =
        RewriteHelpCommand(app, std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()));
    // This overload of parse takes the words from the back of the vector, so they must be handed
    // over last first. It also changes the vector, hence the separate copy.
    std::vector<std::string> reversed(given.rbegin(), given.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        // --help and --version end well; every mistake in the arguments is 1,
        // said as plainly as it can be.
        const std::string explained = e.get_exit_code() == 0 ? std::string() : ExplainArgumentError(app, given);
        if (explained.empty()) {
            const int code = app.exit(e, std::cout, std::cerr);
            // CLI11 has its own code for each kind of mistake; all of them become EXIT_USAGE, so
            // scripts see one number for bad arguments.
            return code == 0 ? EXIT_OK : EXIT_USAGE;
        }
        std::fprintf(context.err, "vexlo-cli: %s\nRun vexlo-cli --help for the commands and options.\n",
                     explained.c_str());
        return EXIT_USAGE;
    }

    // Needs no device, so it returns before a HID backend is chosen.
    if (inspect->parsed())
        return InspectImage(run.file, context.out, run.json);
    if (stamp->parsed()) {
        StampRequest request;
        std::string error;
        if (!MakeStampRequest(run.file, stampOptions, request, error)) {
            std::fprintf(context.err, "vexlo-cli: %s\nRun vexlo-cli stamp --help for the options.\n", error.c_str());
            return EXIT_USAGE;
        }
        return StampImage(request, context.out, context.err, run.json, run.quiet);
    }

    // Used for listing, finding and awaiting devices. A caller can supply its own backend,
    // otherwise the system's is taken; the plan below gets the caller's pointer as it is, null
    // included.
    links::IHidBackend& hid = context.hid ? *context.hid : links::SystemHidBackend();
    // Returns before the plan is made, so --log and --wait have no effect on `list`.
    if (list->parsed()) {
        LinkChoice usb;
        std::string error;
        if (!ResolveUsbChoice(linkOptions, usb, error)) {
            std::fprintf(context.err, "vexlo-cli: %s\n", error.c_str());
            return EXIT_USAGE;
        }
        return ListDevices(usb, hid, run.probe, run.json, context.out);
    }

    JobPlan plan;
    plan.hidBackend = context.hid;
    plan.runAfterFlash = run.runAfter;
    plan.ifChanged = run.ifChanged;
    plan.sameHardware = run.sameHardware;
    plan.stop = context.stop;
    // Exactly one command was parsed, and inspect, stamp and list have already returned, so the
    // last branch can only be `run`. A new command needs its own branch here, or it would start
    // the application.
    plan.operation = info->parsed()      ? Operation::Info
                     : erase->parsed()   ? Operation::Erase
                     : program->parsed() ? Operation::Program
                     : verify->parsed()  ? Operation::Verify
                     : flash->parsed()   ? Operation::Flash
                                         : Operation::Run;
    (void)runApp;
    // The result log is checked before any device is touched: a run whose
    // record could not be written, or that would hang writing it, must not
    // start.
    if (!run.log.empty()) {
        std::string why;
        if (!CheckLogTarget(run.log, why)) {
            std::fprintf(context.err, "vexlo-cli: cannot keep the result log: %s\n", why.c_str());
            return EXIT_USAGE;
        }
    }
    // The image is read once, checked, hashed and copied before any device
    // is touched: a refused file never leads to an erase, and every device
    // gets exactly the bytes checked, whatever happens to the file later.
    if (!run.file.empty()) {
        // Null for `program`, the one command that gets here with a FILE and does not compare CRCs
        // afterwards.
        plan.verifies = flash->parsed() ? "Erase-Program-Verify" : verify->parsed() ? "Verify" : nullptr;
        // Shared so that the plan can hand the same image to every job. It moves into the plan
        // only after it was accepted; a refused one is dropped on return.
        auto image = std::make_shared<RunImage>();
        std::vector<std::string> refusal;
        const int status = TakeRunImage(run.file, plan.verifies, *image, refusal);
        if (status != EXIT_OK) {
            for (const std::string& line : refusal)
                std::fprintf(context.err, "%s\n", line.c_str());
            // The run's own output does not exist yet, so a short-lived one is made: a JSON
            // consumer gets a closing "result" event for a refused image too.
            if (run.json) {
                COutput output(OutputOptions{false, false, true, false}, context.out, context.err);
                output.Event("", "result", {{"status", status}, {"result", "refused"},
                                            {"failure", "the image was refused"}, {"image", run.file}});
            }
            return status;
        }
        plan.imagePath = run.file;
        plan.image = std::move(image);
    }

    OutputOptions outputOptions;
    outputOptions.quiet = run.quiet;
    outputOptions.verbose = run.verbose;
    outputOptions.json = run.json;
    COutput output(outputOptions, context.out, context.err);

    if (run.watch) {
        LinkChoice usb;
        std::string error;
        // The order of the tests matters: with --udp or --serial given, ResolveUsbChoice is not
        // called and `error` stays empty, which selects the message about USB devices below.
        if (!linkOptions.udp.empty() || !linkOptions.serial.empty() || !ResolveUsbChoice(linkOptions, usb, error)) {
            std::fprintf(context.err, "vexlo-cli: %s\n", error.empty() ? "--watch watches USB devices" : error.c_str());
            return EXIT_USAGE;
        }
        // Armed before the station starts, since an interrupt is the normal way to end it.
        if (context.armInterrupt)
            context.armInterrupt();
        output.SetPrefixDevices(true);
        // Each board gets the image the file holds when it is plugged in.
        plan.imagePerDevice = true;
        // The log path is passed in, because this branch does not call RecordResult itself.
        const auto results = RunStation(hid, usb, plan, output, run.log);
        PrintSummary(output, results, plan.operation);
        return RunStatus(results, output);
    }

    // Devices named by address are known before any wait: one given twice
    // is refused at once.
    std::vector<DeviceTarget> targets;
    std::string error;
    const bool byAddress = !linkOptions.udp.empty() || !linkOptions.serial.empty();
    // USB devices are not resolved yet: with --wait they may not be attached, and the list would
    // come out empty.
    if (byAddress && !ResolveTargets(linkOptions, hid, targets, error)) {
        std::fprintf(context.err, "vexlo-cli: %s\n", error.c_str());
        return EXIT_USAGE;
    }
    // False is the refusal, with the reason in `error`. For a choice by USB the list is still
    // empty at this point.
    if (!FindRepeatedTarget(targets, error)) {
        std::fprintf(context.err, "vexlo-cli: %s\n", error.c_str());
        return EXIT_USAGE;
    }

    // From here on devices are touched: a request to stop winds them down
    // and records them instead of ending the process.
    if (context.armInterrupt)
        context.armInterrupt();
    // --wait: the device may come later.
    if (run.wait > 0) {
        if (linkOptions.udp.empty() && linkOptions.serial.empty()) {
            LinkChoice usb;
            std::string error;
            // If the choice cannot be resolved, only the wait is skipped. The inner `error` is
            // dropped, and the same options go to ResolveTargets below.
            if (ResolveUsbChoice(linkOptions, usb, error)) {
                output.SayResetOnce();
                WaitForUsbDevice(hid, usb, run.wait, context.stop);
            }
        }
        // The ports are awaited one after the other, each with the full time: two with --wait 10
        // can take up to 20 seconds. The outcome is not checked here; a port that did not appear
        // still goes on to its job.
        for (const auto& path : linkOptions.serial)
            WaitForPath(path, run.wait, context.stop);
    }
    // Also catches a stop that came without --wait, at any time since the interrupt was armed.
    if (StopRequested(plan)) {
        // Nothing was sent yet: no device to record, only the run's end.
        const int status = plan.stop->load();
        output.Error("", "Interrupted while waiting for the device: nothing was sent");
        output.Event("", "result", {{"status", status}, {"result", "interrupted"},
                                    {"failure", "interrupted while waiting for the device"}});
        return status;
    }

    // The attached USB devices are looked up only now, after the wait, so one that has just
    // appeared is included.
    if (!byAddress && !ResolveTargets(linkOptions, hid, targets, error)) {
        std::fprintf(context.err, "vexlo-cli: %s\n", error.c_str());
        return EXIT_USAGE;
    }
    if (targets.empty()) {
        output.Error("", "No matching USB device is attached");
        return EXIT_LINK;
    }
    // --all counts as several even when one device is attached, so the form of the output does not
    // depend on how many were found.
    const bool several = targets.size() > 1 || linkOptions.all;
    output.SetPrefixDevices(several);
    auto results = RunDeviceJobs(targets, plan, output);
    // Comes before the summary and the status, so that anything RecordResult changes in the
    // results or reports through `output` is still taken into account by both.
    if (!run.log.empty())
        for (auto& r : results)
            RecordResult(run.log, r, plan, output);
    if (several)
        PrintSummary(output, results, plan.operation);
    return RunStatus(results, output);
}
