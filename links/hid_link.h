// USB HID link: finds the bootloader among the present HID devices by vendor
// and product id and moves frames in 64-byte reports (65 bytes on the wire,
// report id 0 first).
#pragma once
#include "links/hid_backend.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CHidLink {
public:
    static constexpr int kReportSize = 64;      // the link's unit of transfer
    static constexpr int kReadTimeoutMs = 100;  // the wait for one input report

    CHidLink();
    ~CHidLink();
    CHidLink(const CHidLink&) = delete;
    CHidLink& operator=(const CHidLink&) = delete;

    // The HID services the link uses from now on; nullptr puts the system's
    // (hidapi) back. An open device is closed first.
    void SetBackend(links::IHidBackend* backend);

    // Narrows the devices Open takes to the one with this USB serial number
    // and/or at this path (empty: no narrowing). Kept across Open calls.
    void SetSelection(const std::string& serial, const std::string& path);
    // Whether Open starts the link's own removal watch (it does unless told
    // otherwise). A caller whose window system tells it of device changes
    // itself (the Win32 window) turns it off: nobody would take its events.
    void SetOwnRemovalWatch(bool on) { m_ownRemovalWatch = on; }
    // Opens the first matching device; shows the user why when none can be
    // opened. Starts watching for the device's removal (see above).
    bool Open(int vendorId, int productId);
    // The path of the device opened last.
    const std::string& OpenedPath() const { return m_devicePath; }
    void Close();
    bool IsOpen() const { return m_deviceFound != 0; }
    // One input report within 100 ms: its byte count (64), else 0. Places at
    // most `capacity` bytes.
    std::uint16_t Read(std::uint8_t* buffer, int capacity);
    // (length - 1) / 64 + 1 reports; the outcome of the last one.
    bool Write(const std::uint8_t* data, int length);
    // Drops the input reports already waiting, without waiting for more.
    void DiscardInput();
    // Whether `name` is the path of the device opened last (letter case
    // ignored). Still true after Close, until another device is opened.
    bool IsOpenedDevice(const std::string& name) const;

    // Removal watch: a handle that is signalled while a device-change event
    // may be waiting (kNoWaitHandle while no device is open), and the call
    // that takes one event. Returns false when none is waiting.
    platform::WaitHandle DeviceChangeHandle() const;
    bool TakeDeviceChange(std::uint32_t& event, std::string& path);

    // The present devices with these ids (and the selection), in the order
    // Open tries them.
    std::vector<links::HidDeviceInfo> FindDevices(int vendorId, int productId) const;

private:
    links::IHidBackend* m_backend;
    int m_deviceFound = 0;
    std::unique_ptr<links::IHidDevice> m_device;
    std::unique_ptr<links::IHidMonitor> m_monitor;
    std::string m_devicePath;  // the device opened last
    std::string m_wantedSerial;
    std::string m_wantedPath;
    bool m_ownRemovalWatch = true;
};
