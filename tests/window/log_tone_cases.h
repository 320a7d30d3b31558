// The log lines of every tone, for the tests of the tone (tests/window) and
// of the colours a host draws it in (tests/app).
#pragma once
#include "app/log_line_tone.h"

#include <utility>
#include <vector>

namespace windowtest {

inline const std::vector<std::pair<const char*, LineTone>>& LogToneCases()
{
    static const std::vector<std::pair<const char*, LineTone>> cases = {
        {"Please reset device and invoke bootloader", LineTone::Plain},
        {"Device connected", LineTone::Success},
        {"Bootloader Firmware Version: 1.2", LineTone::Plain},
        {"Hex file loaded successfully", LineTone::Success},
        {"Hex file loading failed", LineTone::Failure},
        {"Flash Erased", LineTone::Success},
        {"Programming completed", LineTone::Success},
        {"Verification successfull", LineTone::Success},
        {"Verification failed", LineTone::Failure},
        {"No Response from the device. Operation failed", LineTone::Failure},
        {"Device disconnected", LineTone::Failure},
        // Only the exact lines: one that merely contains such words is plain.
        {"Device: Build number present: 0100", LineTone::Plain},
        {"Verification successfull!", LineTone::Plain},
    };
    return cases;
}

}  // namespace windowtest
