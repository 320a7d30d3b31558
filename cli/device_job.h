// One device's work in a vexlo-cli run: connect, load the image, the
// operation, and what came of it. Several jobs run side by side, each with
// its own session, engine, link and thread.
#pragma once
#include "cli/loader_session.h"
#include "cli/run_image.h"
#include "cli/run_output.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

enum class Operation { Info, Erase, Program, Verify, Flash, Run };

struct DeviceTarget {
    std::string label;  // how output names the device: "udp:127.0.0.1:6234", "usb:/dev/hidraw3"
    LinkChoice link;
    std::string usbSerial;  // what enumeration said, for the result log
};

struct JobPlan {
    Operation operation = Operation::Info;
    // The image file ("" for operations without one), and the run's one
    // snapshot of it, taken before any device was touched: every device
    // gets exactly these bytes.
    std::string imagePath;
    std::shared_ptr<const RunImage> image;
    // A station takes the file anew for each board, so that a board gets
    // the image the file holds when it is plugged in, named by its own
    // digest in its record; `verifies` is the check the image then passes
    // (see TakeRunImage).
    bool imagePerDevice = false;
    const char* verifies = nullptr;
    bool runAfterFlash = false;
    // flash --if-changed: a device that already holds the image is left as it is.
    bool ifChanged = false;
    // --same-hardware: an application for other hardware refuses the flash.
    bool sameHardware = false;
    links::IHidBackend* hidBackend = nullptr;  // nullptr: the system's
    // list --probe: the versions go into the list, not on lines of their own.
    bool probing = false;
    // A request to stop the run (0: none; else the exit status it asks
    // for): each device's session winds down and says what it leaves.
    const std::atomic<int>* stop = nullptr;
};

struct DeviceResult {
    DeviceTarget target;
    int status = EXIT_OK;
    DeviceVersions before;
    DeviceVersions after;
    double seconds = 0;
    std::string failure;  // why, when status is not EXIT_OK
    nlohmann::json phaseSeconds;
    bool unchanged = false;  // flash --if-changed found the image in place
    bool recordLost = false;  // its line could not be written to the result log
    std::shared_ptr<const RunImage> image;  // the image the device got, for its record
};

// The versions as numbers: {"bootloader": {"major", "minor"}, "firmware":
// {...}, "hardware": {...}, "build": N}, null where not known.
nlohmann::json VersionsJson(const DeviceVersions& versions);
// The word for a result: "verified", "done", "no response", ...
const char* ResultWord(Operation operation, int status);
// ... and "unchanged" for a device that already held the image.
const char* ResultWord(Operation operation, const DeviceResult& result);

DeviceResult RunDeviceJob(const DeviceTarget& target, const JobPlan& plan, COutput& output);
// Every target in its own thread; results in the targets' order.
std::vector<DeviceResult> RunDeviceJobs(const std::vector<DeviceTarget>& targets, const JobPlan& plan,
                                        COutput& output);
// The worst status of the results: the highest, 0 when all succeeded; a
// result whose record was lost counts as EXIT_RECORD_LOST at least.
int WorstStatus(const std::vector<DeviceResult>& results);
// Whether the run has been asked to stop.
bool StopRequested(const JobPlan& plan);
