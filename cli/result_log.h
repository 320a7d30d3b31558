// --log FILE: one JSON line per device result, appended, so that what was
// flashed where can be traced afterwards (time, host, device, image,
// versions before and after, result, duration).
#pragma once
#include "cli/device_job.h"

#include <string>

// False with a reason when the file can't be written.
bool AppendResultLog(const std::string& path, const DeviceResult& result, const JobPlan& plan, std::string& error);
