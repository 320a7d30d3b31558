/*
 * Carries one plan out on each target and gathers what came of it. RunDeviceJobs starts a thread
 * per target, and each runs RunDeviceJob: take the image, open the link, reach the bootloader,
 * load the image, do the operation, report. One status is handed from step to step and the next
 * step runs only while it is EXIT_OK, so the first failure decides the result. The threads share
 * the plan, which they only read, and the output; each fills its own slot of the results.
 */
#include "cli/device_job.h"

#include "cli/device_message_sink.h"
#include "protocol/log_lines.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// Expects a session that has reached the bootloader and, where the operation needs an image, has
// loaded it. For Program and Flash the hardware check comes first, so a refusal returns before any
// erasing or programming is started here.
int RunOperation(CLoaderSession& session, const JobPlan& plan)
{
    switch (plan.operation) {
    // Nothing is left to do: RunDeviceJob has already taken the versions from the connected
    // session.
    case Operation::Info: return EXIT_OK;
    case Operation::Erase: return session.Erase();
    case Operation::Program: {
        const int status = session.CheckHardware(plan.sameHardware);
        return status == EXIT_OK ? session.Program(3, 5000) : status;
    }
    case Operation::Verify: return session.Verify(3, 5000);
    case Operation::Flash: {
        int status = session.CheckHardware(plan.sameHardware);
        if (status == EXIT_OK)
            status = plan.ifChanged ? session.FlashIfChanged() : session.EraseProgramVerify();
        // Started only on a verified flash, over the same connection.
        return status == EXIT_OK && plan.runAfterFlash ? session.RunApplication() : status;
    }
    case Operation::Run: return session.RunApplication();
    }
    // Each enumerator returns above, so only a value outside the enum gets here.
    return EXIT_USAGE;
}

}  // namespace

nlohmann::json VersionsJson(const DeviceVersions& v)
{
    // Reads major and minor from two neighbouring bytes, or gives null when the payload ends
    // before both. A 3-byte appInfo gives the firmware pair from bytes 0 and 1, but null for
    // hardware, as 3 < 2 + 2.
    const auto pair = [](const std::vector<std::uint8_t>& payload, std::size_t at) -> nlohmann::json {
        if (payload.size() < at + 2)
            return nullptr;
        return {{"major", payload[at]}, {"minor", payload[at + 1]}};
    };
    // Stays null unless appInfo has 8 bytes; the build number is bytes 4 to 7, lowest first, so 01
    // 02 00 00 gives 513. The casts come before the shifts because a byte promotes to int, where
    // 0x80 or more shifted by 24 would not fit.
    nlohmann::json build = nullptr;
    if (v.appInfo.size() >= 8)
        build = static_cast<std::uint32_t>(v.appInfo[4]) | (static_cast<std::uint32_t>(v.appInfo[5]) << 8) |
                (static_cast<std::uint32_t>(v.appInfo[6]) << 16) | (static_cast<std::uint32_t>(v.appInfo[7]) << 24);
    return {{"bootloader", pair(v.bootInfo, 0)}, {"firmware", pair(v.appInfo, 0)}, {"hardware", pair(v.appInfo, 2)},
            {"build", build}};
}

const char* ResultWord(Operation operation, const DeviceResult& result)
{
    // A failure outranks "unchanged": if the image was in place but starting the application
    // failed, the word is the one for that failure.
    return result.unchanged && result.status == EXIT_OK ? "unchanged" : ResultWord(operation, result.status);
}

const char* ResultWord(Operation operation, int status)
{
    switch (status) {
    case EXIT_OK:
        // Flash and Verify earn "verified"; Program with the same status says only "done".
        return operation == Operation::Flash || operation == Operation::Verify ? "verified" : "done";
    case EXIT_USAGE: return "refused";
    case EXIT_LINK: return "link failed";
    case EXIT_NO_RESPONSE: return "no response";
    case EXIT_VERIFY_FAILED: return "verification failed";
    case EXIT_DISCONNECTED: return "disconnected";
    case EXIT_INTERRUPTED:
    case EXIT_TERMINATED: return "interrupted";
    default: return "failed";
    }
}

DeviceResult RunDeviceJob(const DeviceTarget& target, const JobPlan& plan, COutput& output)
{
    const auto start = std::chrono::steady_clock::now();
    DeviceResult result;
    result.target = target;
    // The report and the message scope are set up before the session and outlive it, so what the
    // link says on this thread, even while the session is torn down, reaches this device's report.
    CDeviceReport report(output, target.label);
    const CDeviceMessageScope messages(report);
    output.Event(target.label, "found", {{"link", target.label.substr(0, target.label.find(':'))},
                                         {"serial_number", target.usbSerial}});
    int status = EXIT_OK;
    result.image = plan.image;
    // Replaces the plan's shared image with one taken now for this device. A refused file sets the
    // status, so the link is never opened, and leaves result.image null, so no image is put down
    // as given to the device.
    if (plan.imagePerDevice && !plan.imagePath.empty()) {
        auto image = std::make_shared<RunImage>();
        std::vector<std::string> refusal;
        status = TakeRunImage(plan.imagePath, plan.verifies, *image, refusal);
        for (const std::string& line : refusal)
            report.FailureLine(line);
        result.image = status == EXIT_OK ? std::move(image) : nullptr;
    }
    if (result.image)
        report.SetImage(&result.image->summary);
    if (status == EXIT_OK) {
        CLoaderSession session(target.link, report);
        session.SetStopRequest(plan.stop);
        if (plan.hidBackend)
            session.SetHidBackend(plan.hidBackend);
        status = session.OpenLink();
        if (status == EXIT_OK) {
            // A reset brings a USB or serial device into its bootloader; a
            // UDP device has nobody at hand to press it.
            if (target.link.kind != LINK_UDP)
                output.SayResetOnce();
            status = session.AwaitBootloader();
        }
        if (status == EXIT_OK) {
            // Filled only once the bootloader has been reached; after an earlier failure it stays
            // empty and VersionsJson turns it into nulls.
            result.before = session.VersionsBefore();
            output.Event(target.label, "connected", {{"versions", VersionsJson(result.before)}});
        }
        // Skipped for operations without an image. The "image" event follows a successful load, so
        // it is not sent for an image the session turned down.
        if (status == EXIT_OK && result.image) {
            const ImageSummary& image = result.image->summary;
            status = session.LoadImage(result.image->snapshot, image.path, result.image->evidence);
            if (status == EXIT_OK) {
                nlohmann::json fields = {{"name", image.name}, {"path", image.path}, {"sha256", image.sha256},
                                         {"crc", image.hasCrc ? nlohmann::json(image.crc) : nlohmann::json()},
                                         {"records", image.records}, {"bytes", image.dataBytes}};
                fields.update(CrcMethodJson(*result.image->evidence));
                output.Event(target.label, "image", std::move(fields));
            }
        }
        if (status == EXIT_OK)
            status = RunOperation(session, plan);
        // Read after a failure too, and before the session goes out of scope at the end of this
        // block.
        result.unchanged = session.LeftUnchanged();
        result.after = session.VersionsAfter();
        session.Disconnect();
    }
    result.status = status;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Messages gathered on the way to a success are dropped, so a failure text always goes with a
    // status other than EXIT_OK.
    result.failure = result.status == EXIT_OK ? "" : report.Failure();
    result.phaseSeconds = report.PhaseSeconds();
    // With probing set neither branch prints, since ListDevices shows the versions itself.
    if (output.Options().quiet && result.status == EXIT_OK) {
        // -q: the final result still shows; for info that is the versions.
        if (plan.operation == Operation::Info && !plan.probing) {
            output.Human(target.label, loglines::BootVersionLine(result.before.bootInfo));
            for (const auto& line : loglines::AppInfoLines(result.before.appInfo))
                output.Human(target.label, line);
        } else if (plan.operation != Operation::Info && !report.LastLine().empty()) {
            output.Error(target.label, report.LastLine());
        }
    }
    // Sent for failures as well, as each step above falls through to here instead of returning
    // early.
    output.Event(target.label, "result",
                 {{"status", result.status}, {"result", ResultWord(plan.operation, result)},
                  {"failure", result.failure}, {"seconds", result.seconds}, {"phases", result.phaseSeconds},
                  {"versions_before", VersionsJson(result.before)}, {"versions_after", VersionsJson(result.after)}});
    return result;
}

std::vector<DeviceResult> RunDeviceJobs(const std::vector<DeviceTarget>& targets, const JobPlan& plan,
                                        COutput& output)
{
    // Sized in full before any thread starts: each thread assigns its own element without a lock,
    // which holds only while the vector does not grow.
    std::vector<DeviceResult> results(targets.size());
    std::vector<std::thread> threads;
    threads.reserve(targets.size());
    // The index is captured by value because the loop goes on changing it; the references stay
    // valid because all threads are joined before the return.
    for (std::size_t i = 0; i < targets.size(); ++i)
        threads.emplace_back([&, i] { results[i] = RunDeviceJob(targets[i], plan, output); });
    for (auto& t : threads)
        t.join();
    return results;
}

bool StopRequested(const JobPlan& plan)
{
    // A plan without a stop flag can never be asked to stop.
    return plan.stop && plan.stop->load() != 0;
}

int WorstStatus(const std::vector<DeviceResult>& results)
{
    int worst = EXIT_OK;
    for (const auto& r : results)
        worst = std::max({worst, r.status, r.recordLost ? static_cast<int>(EXIT_RECORD_LOST) : 0});
    return worst;
}
