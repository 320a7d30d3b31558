// Station mode (flash --watch): matching USB devices are flashed as they are
// plugged in, several at once, each once until it has been unplugged, each
// with the image the file holds when it comes. The station ends when the
// plan's stop request shows (Ctrl+C, SIGTERM): no board is taken any more,
// and the boards under way wind down as every run's devices do.
#pragma once
#include "cli/device_job.h"

#include <atomic>
#include <string>
#include <vector>

std::vector<DeviceResult> RunStation(links::IHidBackend& hid, const LinkChoice& usb, const JobPlan& plan,
                                     COutput& output, const std::string& logPath);

// The summary of a run: one line per device with result, versions before
// and after and time, the failures named; a "summary" event with --json.
void PrintSummary(COutput& output, const std::vector<DeviceResult>& results, Operation operation);
// The exit status of a run: the worst of its results, and EXIT_RECORD_LOST
// at least when a record (a result log line, a JSON event) was lost, which
// is then said.
int RunStatus(const std::vector<DeviceResult>& results, COutput& output);
