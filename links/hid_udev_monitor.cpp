#include "links/hid_udev_monitor.h"

#include <libudev.h>

namespace links {
namespace {

struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
using UdevPtr = std::unique_ptr<udev, UdevDeleter>;
using MonitorPtr = std::unique_ptr<udev_monitor, UdevDeleter>;
using DevicePtr = std::unique_ptr<udev_device, UdevDeleter>;

class CUdevHidrawMonitor final : public IHidMonitor {
public:
    CUdevHidrawMonitor(UdevPtr context, MonitorPtr monitor)
        : m_context(std::move(context)), m_monitor(std::move(monitor))
    {
    }

    platform::WaitHandle Handle() const override { return udev_monitor_get_fd(m_monitor.get()); }

    bool Take(HidPlugEvent& event) override
    {
        // The monitor's socket is non-blocking: no device means no event waits.
        const DevicePtr device(udev_monitor_receive_device(m_monitor.get()));
        if (!device)
            return false;
        const char* action = udev_device_get_action(device.get());
        const char* node = udev_device_get_devnode(device.get());
        event.action = action ? action : "";
        event.node = node ? node : "";
        return true;
    }

private:
    UdevPtr m_context;   // outlives the monitor (declared first, destroyed last)
    MonitorPtr m_monitor;
};

}  // namespace

std::unique_ptr<IHidMonitor> MakeUdevHidrawMonitor()
{
    UdevPtr context(udev_new());
    if (!context)
        return nullptr;
    // "udev" events come after the rules have run, so a node announced here
    // already carries the permissions the rules give it.
    MonitorPtr monitor(udev_monitor_new_from_netlink(context.get(), "udev"));
    if (!monitor)
        return nullptr;
    if (udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "hidraw", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor.get()) < 0)
        return nullptr;
    return std::make_unique<CUdevHidrawMonitor>(std::move(context), std::move(monitor));
}

}  // namespace links
