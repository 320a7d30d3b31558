// Station mode (flash --watch): matching USB devices are flashed as they are
// plugged in, several at once, each once until it has been unplugged; the
// station ends when `stop` is set (Ctrl+C) and its jobs have finished.
#pragma once
#include "cli/device_job.h"

#include <atomic>
#include <string>
#include <vector>

std::vector<DeviceResult> RunStation(links::IHidBackend& hid, const LinkChoice& usb, const JobPlan& plan,
                                     COutput& output, const std::atomic<bool>* stop, const std::string& logPath);

// The summary of a run: one line per device with result, versions before
// and after and time, the failures named; a "summary" event with --json.
void PrintSummary(COutput& output, const std::vector<DeviceResult>& results, Operation operation);
