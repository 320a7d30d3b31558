// Pass and fail at a glance: the log lines that end an operation are shown
// in green, the failures in red, by every host. Only the colour changes; the
// text, Copy and Save Log stay plain.
#pragma once
#include <string_view>

enum class LineTone { Plain, Success, Failure };

// The tone of one log line, by its exact text.
LineTone ToneOf(std::string_view line);
