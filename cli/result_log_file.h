// What the result log needs from the system: a line appended to a file
// that other stations may append to at the same moment, and the name of
// this computer.
#pragma once
#include <string>

// Appends `line` in one write while holding the file's exclusive lock
// (flock on Linux, LockFileEx on Windows), so that lines of stations sharing
// the file never interleave. The file is made when missing. False with the
// reason in `error`.
bool AppendLineLocked(const std::string& path, const std::string& line, std::string& error);

// Whether the result log can be written at `path`, asked before any device
// is touched: a regular file, or one that can be made (it is made then).
// Opened without waiting, so a FIFO without a reader cannot hang the run;
// a FIFO, a device, a folder, a missing folder or no permission are refused
// with the reason in `error`.
bool CheckLogTarget(const std::string& path, std::string& error);

// This computer's host name (UTF-8); empty when the system does not say.
std::string ThisHostName();
