/*
 * Looks for matching USB devices again and again, starts one job thread for each new one, and
 * returns all results once a stop is requested and the threads have ended. The loop alone changes
 * the job list and the set of handled paths. The threads share the results, under a mutex, and
 * each reports its end through its job's finished flag. A path is entered before its thread starts
 * and leaves only when the device is gone and its job is over, so no path has two jobs under way.
 */
#include "cli/station.h"

#include "cli/device_wait.h"
#include "cli/link_options.h"
#include "cli/result_log.h"
#include "links/hid_link.h"

#include <algorithm>
#include <cstdio>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace {

// The thread keeps a pointer to its job's finished flag, so a job must not move in memory; that is
// why the jobs stand in a std::list. The flag lets the loop join without a long wait.
struct StationJob {
    std::string path;
    std::thread thread;
    std::atomic<bool> finished{false};
};

}  // namespace

std::vector<DeviceResult> RunStation(links::IHidBackend& hid, const LinkChoice& usb, const JobPlan& plan,
                                     COutput& output, const std::string& logPath)
{
    CHidLink finder;
    finder.SetBackend(&hid);
    finder.SetSelection(usb.usbSerial, usb.usbPath);
    const auto monitor = hid.WatchHidraw();
    std::mutex resultsMutex;
    std::vector<DeviceResult> results;
    std::list<StationJob> jobs;
    // Devices handled and not yet unplugged: not flashed again.
    std::set<std::string> handled;
    output.Human("", "Waiting for devices (Ctrl+C ends)");
    const auto reap = [&jobs] {
        for (auto it = jobs.begin(); it != jobs.end();) {
            if (it->finished) {
                // The join has to come before the erase: destroying a std::thread that is still
                // joinable ends the program.
                it->thread.join();
                it = jobs.erase(it);
            } else {
                ++it;
            }
        }
    };
    while (!StopRequested(plan)) {
        const auto present = finder.FindDevices(usb.vendorId, usb.productId);
        std::set<std::string> presentPaths;
        for (const auto& device : present) {
            presentPaths.insert(device.path);
            if (handled.count(device.path))
                continue;
            // Entered whatever the job's outcome will be, so a board whose job failed is not tried
            // again until it has been unplugged.
            handled.insert(device.path);
            auto& job = jobs.emplace_back();
            job.path = device.path;
            const DeviceTarget target = UsbTarget(usb, device);
            // The target and the flag's address are copied because they belong to this round of
            // the loop. What is captured by reference belongs to RunStation or its caller and
            // outlives the thread, since every thread is joined before the return.
            job.thread = std::thread([&, target, done = &job.finished] {
                DeviceResult result = RunDeviceJob(target, plan, output);
                char line[64];
                std::snprintf(line, sizeof line, "%.1f s", result.seconds);
                output.Human(target.label, std::string("Result: ") + ResultWord(plan.operation, result) +
                                               " (" + line + ")" +
                                               (result.failure.empty() ? "" : ": " + result.failure));
                if (!logPath.empty())
                    RecordResult(logPath, result, plan, output);
                // The result waits for the summary at the station's end; the
                // image's private copy (an open unlinked file in the
                // temporary folder) must not: a station that runs all day
                // would keep one per board.
                if (result.image)
                    result.image = std::make_shared<const RunImage>(RunImage{nullptr, nullptr, result.image->summary});
                {
                    std::lock_guard<std::mutex> lock(resultsMutex);
                    results.push_back(std::move(result));
                }
                *done = true;
            });
        }
        // An unplugged device may be flashed again when it comes back, once
        // its job has ended.
        for (auto it = handled.begin(); it != handled.end();) {
            // A device may vanish from the search while its job still runs. Its path then stays
            // handled, or its return would start a second job beside the first.
            const bool running = std::any_of(jobs.begin(), jobs.end(),
                                             [&](const StationJob& j) { return j.path == *it && !j.finished; });
            if (!presentPaths.count(*it) && !running)
                it = handled.erase(it);
            else
                ++it;
        }
        reap();
        AwaitPlugEvent(monitor.get(), 200);
    }
    // After these joins nothing else touches the results, so they are returned without the lock.
    // They stand in the order the jobs ended, not the order of plugging in.
    for (auto& job : jobs)
        job.thread.join();
    return results;
}
