// A device named twice in one run (--udp P --udp P, the same serial port
// under two names) would get two sessions at once, each erasing and
// programming it, and count as two successes: such a run is refused.
#pragma once
#include "cli/device_job.h"

#include <string>
#include <vector>

// False with the device named in `error` when two targets are one device.
bool FindRepeatedTarget(const std::vector<DeviceTarget>& targets, std::string& error);
