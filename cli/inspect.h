// Image checks that need no device.
#pragma once
#include "cli/loader_session.h"

#include <cstdio>
#include <string>

// Loads the image as the loader would and prints what it carries: versions,
// build number, CRC range, expected CRC, record count.
int InspectImage(const std::string& path, std::FILE* out);
// EXIT_OK when the image would be accepted, and, when `forVerify` names an
// operation that verifies, carries the CRC record it needs; otherwise prints
// why to stderr and returns EXIT_USAGE.
int CheckImage(const std::string& path, const char* forVerify = nullptr);
