// A bench of simulated USB devices behind the HID seam, as a hub full of
// boards looks to the loader: each device has a serial number and can be
// plugged in and pulled out while the loader runs. Every hidraw monitor
// made gets every plug event, as each udev monitor does; an unplugged
// device leaves the enumeration and its open handles stop working.
#pragma once
#include "fake_hid_backend.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vexlo_test {

class CBenchHidBackend final : public links::IHidBackend {
public:
    CBenchHidBackend();
    ~CBenchHidBackend() override;

    // A device with its own simulated bootloader; plugged in unless `present` is false.
    sim::CSimDevice& Add(const std::string& path, const std::string& serial, bool present = true);
    sim::CSimDevice& Device(const std::string& path) { return *m_devices.at(path); }
    FakeHidDevice& HidDevice(const std::string& path) { return *m_hid.at(path); }
    void Plug(const std::string& path);
    void Unplug(const std::string& path);

    std::vector<links::HidDeviceInfo> Enumerate() override;
    links::HidOpenResult OpenPath(const std::string& path) override;
    std::unique_ptr<links::IHidMonitor> WatchHidraw() override;

    struct Hub;

private:
    FakeHidBackend m_sim;
    std::map<std::string, std::unique_ptr<sim::CSimDevice>> m_devices;
    std::map<std::string, std::string> m_serials;
    std::map<std::string, FakeHidDevice*> m_hid;
    std::shared_ptr<Hub> m_hub;
};

}  // namespace vexlo_test
