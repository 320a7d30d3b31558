// The seam between the USB HID link and the system's HID services. The link
// talks only to these interfaces; the default backend is the system's (one
// file per system), and tests put a simulated device in its place.
#pragma once
#include "platform/wait_handle.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace links {

// One present HID interface as the enumeration lists it.
struct HidDeviceInfo {
    std::string path;     // what OpenPath takes; the /dev/hidrawN node with hidraw
    int vendorId = 0;     // 16-bit USB ids
    int productId = 0;
    std::string product;  // product string, UTF-8; empty when the device gives none
    std::string serial = {};        // USB serial number string, UTF-8; may be empty
    std::string manufacturer = {};  // manufacturer string, UTF-8; may be empty
};

// An opened HID interface. Used by one thread at a time (the engine's worker).
class IHidDevice {
public:
    virtual ~IHidDevice() = default;
    // Waits at most timeoutMs for one input report and places at most
    // `capacity` of its bytes (no report id) in `buffer`. Returns the bytes
    // placed, 0 when no report came in time, -1 on an error.
    virtual int ReadReport(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) = 0;
    // Writes one output report: byte 0 is the report id. True when the whole
    // report was taken.
    virtual bool WriteReport(const std::uint8_t* report, std::size_t length) = 0;
};

enum class HidOpenStatus {
    Opened,
    PermissionDenied,  // the node exists but this user may not open it
    InUse,             // another program holds it: on Linux another loader's lock, on
                       // Windows any program's open that shares it with no one
    Failed,            // gone, or any other failure
};

struct HidOpenResult {
    HidOpenStatus status = HidOpenStatus::Failed;
    std::unique_ptr<IHidDevice> device;  // set exactly when status is Opened
};

// A hot-plug event of the hidraw subsystem: the action as the kernel names
// it ("add", "remove", "change", ...) and the device node concerned.
struct HidPlugEvent {
    std::string action;
    std::string node;
};

// Watches the hidraw subsystem for devices coming and going.
class IHidMonitor {
public:
    virtual ~IHidMonitor() = default;
    // Signalled (readable) while an event may be waiting.
    virtual platform::WaitHandle Handle() const = 0;
    // Takes one waiting event without blocking; false when none waits.
    virtual bool Take(HidPlugEvent& event) = 0;
};

class IHidBackend {
public:
    virtual ~IHidBackend() = default;
    // Every present HID interface, in the system's enumeration order, with
    // its path and ids. A backend for which each string is a request to
    // the device (Windows) leaves the strings empty: ReadStrings fills them
    // for the interfaces that are wanted.
    virtual std::vector<HidDeviceInfo> Enumerate() = 0;
    // Fills the product, serial-number and manufacturer strings of a listed
    // interface that Enumerate left without them; a string the device does
    // not give stays empty. Nothing to do where Enumerate has them already.
    virtual void ReadStrings(HidDeviceInfo& device) { (void)device; }
    virtual HidOpenResult OpenPath(const std::string& path) = 0;
    // A monitor of the hidraw subsystem, or nullptr when none can be made.
    virtual std::unique_ptr<IHidMonitor> WatchHidraw() = 0;
};

// What a user can do about a device that is present but closed to them, on
// this system (one sentence or two, for the message that names the device).
std::string PermissionDeniedHint();

// What an InUse refusal tells about the holder on this system, after "USB
// Device at PATH is ".
std::string InUseReason();

// The process's real backend: hidapi over hidraw and libudev for hot-plug on
// Linux; SetupAPI, HID.DLL and device-change notifications on Windows.
IHidBackend& SystemHidBackend();

}  // namespace links
