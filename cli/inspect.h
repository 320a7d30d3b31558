// `inspect`: what an image carries, without a device.
#pragma once
#include "cli/loader_session.h"

#include <cstdio>
#include <string>

// Loads the image as the loader would and prints what it carries: versions,
// build number, CRC range, expected CRC, record count, its memory map, start
// address, where its version and CRC records sit, its SHA-256 and what it
// does oddly; with `json`, all of it as one JSON object.
int InspectImage(const std::string& path, std::FILE* out, bool json = false);
