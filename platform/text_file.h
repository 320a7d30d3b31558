// Line input from a file opened in binary mode, delivering lines the way a
// text-mode read on the desktop would: a CR LF at the end of a line arrives
// as a single LF, and the LF stays part of the line.
#pragma once
#include <cstdio>
#include <string>

namespace platform {

// Reads one whole line, however long, into `line` (replacing its content).
// Returns false at the end of the file when nothing was read.
bool ReadTextLine(std::FILE* file, std::string& line);

// Opens a file for reading in binary mode; nullptr on failure.
std::FILE* OpenForReading(const std::string& path);

}  // namespace platform
