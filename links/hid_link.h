// USB HID link: finds the bootloader among the present HID devices by vendor
// and product id and moves frames in 64-byte reports (65 bytes on the wire,
// report id 0 first).
#pragma once
#include <cstdint>
#include <string>

class CHidLink {
public:
    CHidLink();
    ~CHidLink();
    CHidLink(const CHidLink&) = delete;
    CHidLink& operator=(const CHidLink&) = delete;

    // Opens the first matching device; shows the user why when none can be
    // opened. Starts watching for the device's removal.
    bool Open(int vendorId, int productId);
    void Close();
    bool IsOpen() const { return m_deviceFound != 0; }
    // One 64-byte input report within 100 ms: 64, else 0.
    std::uint16_t Read(std::uint8_t* buffer, int capacity);
    // (length - 1) / 64 + 1 reports; the outcome of the last one.
    bool Write(const std::uint8_t* data, int length);
    // Whether `name` is the path of the device opened last (letter case ignored).
    bool IsOpenedDevice(const std::string& name) const;

    // Removal watch: a descriptor that becomes readable when a device-change
    // event may be waiting (-1 while no device is open), and the call that
    // takes one event. Returns false when none is waiting.
    int DeviceChangeFd() const;
    bool TakeDeviceChange(std::uint32_t& event, std::string& path);

private:
    int m_deviceFound = 0;
};
