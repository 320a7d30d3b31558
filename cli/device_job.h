// One device's work in a vexlo-cli run: connect, load the image, the
// operation, and what came of it. Several jobs run side by side, each with
// its own session, engine, link and thread.
#pragma once
#include "cli/image_summary.h"
#include "cli/loader_session.h"
#include "cli/run_output.h"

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
    std::string imagePath;
    const ImageSummary* image = nullptr;
    bool runAfterFlash = false;
    links::IHidBackend* hidBackend = nullptr;  // nullptr: the system's
};

struct DeviceResult {
    DeviceTarget target;
    int status = EXIT_OK;
    DeviceVersions before;
    DeviceVersions after;
    double seconds = 0;
    std::string failure;  // why, when status is not EXIT_OK
    nlohmann::json phaseSeconds;
};

nlohmann::json VersionsJson(const DeviceVersions& versions);
// The word for a result: "verified", "done", "no response", ...
const char* ResultWord(Operation operation, int status);

DeviceResult RunDeviceJob(const DeviceTarget& target, const JobPlan& plan, COutput& output);
// Every target in its own thread; results in the targets' order.
std::vector<DeviceResult> RunDeviceJobs(const std::vector<DeviceTarget>& targets, const JobPlan& plan,
                                        COutput& output);
// The worst status of the results: the highest, 0 when all succeeded.
int WorstStatus(const std::vector<DeviceResult>& results);
