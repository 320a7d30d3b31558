// Image checks that need no device.
#pragma once
#include "cli/loader_session.h"

#include <cstdio>
#include <string>

// Loads the image as the loader would and prints what it carries: versions,
// build number, CRC range, expected CRC, record count, its memory map, start
// address, where its version and CRC records sit, its SHA-256 and what it
// does oddly; with `json`, all of it as one JSON object.
int InspectImage(const std::string& path, std::FILE* out, bool json = false);
// EXIT_OK when the image would be accepted (no record runs past the 4 GiB
// end), and, when `forVerify` names an operation that verifies, carries the
// CRC record it needs and no more regions outside the CRC range than the
// verification checks; otherwise prints why to stderr and returns
// EXIT_USAGE.
int CheckImage(const std::string& path, const char* forVerify = nullptr);
