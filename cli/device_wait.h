// --wait: a device that is not there yet is waited for, up to a number of
// seconds, instead of failing at once: hidraw add events for USB, polling
// for a serial device path.
#pragma once
#include "cli/loader_session.h"
#include "links/hid_backend.h"

#include <atomic>
#include <string>
#include <vector>

// The matching USB devices once at least one is present; empty when the
// time ran out or `stop` was set.
std::vector<links::HidDeviceInfo> WaitForUsbDevice(links::IHidBackend& hid, const LinkChoice& usb, double seconds,
                                                   const std::atomic<int>* stop);
// Whether the serial port or device path exists within the time ("COM7"
// on Windows, "/dev/ttyACM0" on Linux).
bool WaitForPath(const std::string& path, double seconds, const std::atomic<int>* stop);
// Waits up to `timeoutMs` for a hot-plug event on `monitor` (or just
// sleeps when there is none) and takes every waiting event.
void AwaitPlugEvent(links::IHidMonitor* monitor, int timeoutMs);
