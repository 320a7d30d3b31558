/*
 * Waits for a USB device or a serial port to appear, until a deadline passes or a stop is
 * requested. Both waits look first and check the clock afterwards, so even zero seconds gives one
 * look.
 */
#include "cli/device_wait.h"

#include "links/hid_link.h"
#include "links/serial_ports.h"
#include "platform/tick.h"

#include <algorithm>
#include <chrono>

void AwaitPlugEvent(links::IHidMonitor* monitor, int timeoutMs)
{
    // Without a handle to wait on this is a plain sleep of at most 200 ms, after which the caller
    // looks again.
    if (!monitor || monitor->Handle() == platform::kNoWaitHandle) {
        platform::Sleep(static_cast<std::uint32_t>(std::min(timeoutMs, 200)));
        return;
    }
    if (platform::WaitForHandle(monitor->Handle(), timeoutMs)) {
        links::HidPlugEvent event;
        // The events' content is not used, as the caller searches anew; they are drained so that
        // old ones do not end the next wait at once.
        while (monitor->Take(event)) {
        }
    }
}

std::vector<links::HidDeviceInfo> WaitForUsbDevice(links::IHidBackend& hid, const LinkChoice& usb, double seconds,
                                                   const std::atomic<int>* stop)
{
    CHidLink finder;
    finder.SetBackend(&hid);
    finder.SetSelection(usb.usbSerial, usb.usbPath);
    // The monitor first: a device added between the look and the wait is
    // then not missed.
    const auto monitor = hid.WatchHidraw();
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        auto found = finder.FindDevices(usb.vendorId, usb.productId);
        if (!found.empty())
            return found;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || (stop && *stop != 0))
            return {};
        // Without a monitor (no udev) the list is looked at every 200 ms.
        AwaitPlugEvent(monitor.get(), static_cast<int>(std::min<long long>(left.count(), 200)));
    }
}

bool WaitForPath(const std::string& path, double seconds, const std::atomic<int>* stop)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!links::SerialPortPresent(path)) {
        if (std::chrono::steady_clock::now() >= end || (stop && *stop != 0))
            return false;
        platform::Sleep(50);
    }
    return true;
}
