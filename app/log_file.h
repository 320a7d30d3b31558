// Save Log: the log's text, byte for byte as the box holds it (lines ended
// by CR LF), written so that a failed save never leaves half a file behind.
#pragma once
#include <string>

// False with the reason when the file cannot be written.
bool WriteLogFile(const std::string& path, const std::string& text, std::string& error);
