// A HID backend of simulated devices, in hidapi's place behind the link's
// seam: it enumerates and opens CSimHidDevice objects, and its hot-plug
// monitor delivers the events given to InjectPlug through a pipe, so the
// link's descriptor really becomes readable as with libudev.
#pragma once
#include "links/hid_backend.h"
#include "sim/sim_hid_device.h"

#include <memory>
#include <string>
#include <vector>

namespace sim {

class CSimHidBackend final : public links::IHidBackend {
public:
    CSimHidBackend();
    ~CSimHidBackend() override;
    CSimHidBackend(const CSimHidBackend&) = delete;
    CSimHidBackend& operator=(const CSimHidBackend&) = delete;

    // Adds a device at the end of the enumeration order.
    CSimHidDevice& AddDevice(const std::string& path, int vendorId, int productId, CSimDevice* device = nullptr,
                             const std::string& product = "TQX-5 Bootloader", const WireOptions& wire = {});
    // Whether a hidraw monitor made by this backend is alive now.
    bool MonitorAlive() const;
    // Delivers a hot-plug event to the live monitor (lost when none lives).
    void InjectPlug(const std::string& action, const std::string& node);

    std::vector<links::HidDeviceInfo> Enumerate() override;
    links::HidOpenResult OpenPath(const std::string& path) override;
    std::unique_ptr<links::IHidMonitor> WatchHidraw() override;

    struct PlugChannel;

private:
    std::vector<std::unique_ptr<CSimHidDevice>> m_devices;
    std::shared_ptr<PlugChannel> m_channel;
};

}  // namespace sim
