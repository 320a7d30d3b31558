// --log FILE: one JSON line per device result, appended, so that what was
// flashed where can be traced afterwards (time, host, device, image,
// versions before and after, result, duration).
#pragma once
#include "cli/device_job.h"

#include <string>

// False with a reason when the file can't be written.
bool AppendResultLog(const std::string& path, const DeviceResult& result, const JobPlan& plan, std::string& error);
// AppendResultLog for a run's device: a record that cannot be written is
// said on stderr, naming the device and its result, and marked lost.
void RecordResult(const std::string& path, DeviceResult& result, const JobPlan& plan, COutput& output);
