/*
 * Serves the loader's HID seam from a list of simulated devices. Opening a path wraps the matching
 * device in a handle that counts itself on the device and passes reads and writes through.
 * Hot-plug events take a separate path: InjectPlug queues them in a channel shared with the
 * monitors, whose signal wakes the waiting link, and Take empties the queue. The channel's mutex
 * guards its queue, its monitor count and each change of the signal; the device list has no lock.
 */
#include "sim/sim_hid_backend.h"

#include "platform/wait_handle.h"

#include <deque>
#include <mutex>
#include <stdexcept>

namespace sim {

namespace {

// What the link holds while a simulated device is open.
class SimHandle final : public links::IHidDevice {
public:
    // Holds a reference only: the backend owns the device, so it must outlive every open handle.
    // Attach and Detach pair up through the handle's life, which is why copying is disabled.
    explicit SimHandle(CSimHidDevice& device) : m_device(device) { m_device.Attach(); }
    ~SimHandle() override { m_device.Detach(); }
    SimHandle(const SimHandle&) = delete;
    SimHandle& operator=(const SimHandle&) = delete;

    int ReadReport(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) override
    {
        return m_device.ReadReport(buffer, capacity, timeoutMs);
    }
    bool WriteReport(const std::uint8_t* report, std::size_t length) override
    {
        return m_device.WriteReport(report, length);
    }

private:
    CSimHidDevice& m_device;
};

}  // namespace

// What the simulated monitors share: the waiting events, and a signal that is
// set exactly while events wait.
struct CSimHidBackend::PlugChannel {
    platform::CWaitSignal waiting;
    std::mutex mutex;
    std::deque<links::HidPlugEvent> events;
    // Live monitors; at 0 InjectPlug drops its event instead of queueing it.
    int monitors = 0;
};

namespace {

class SimMonitor final : public links::IHidMonitor {
public:
    explicit SimMonitor(std::shared_ptr<CSimHidBackend::PlugChannel> channel) : m_channel(std::move(channel))
    {
        std::lock_guard<std::mutex> lock(m_channel->mutex);
        ++m_channel->monitors;
    }
    ~SimMonitor() override
    {
        std::lock_guard<std::mutex> lock(m_channel->mutex);
        --m_channel->monitors;
        // Events nobody took go with the monitor, so one made later doesn't start with old news.
        m_channel->events.clear();
        m_channel->waiting.Reset();
    }
    SimMonitor(const SimMonitor&) = delete;
    SimMonitor& operator=(const SimMonitor&) = delete;

    platform::WaitHandle Handle() const override { return m_channel->waiting.Handle(); }

    bool Take(links::HidPlugEvent& event) override
    {
        std::lock_guard<std::mutex> lock(m_channel->mutex);
        if (m_channel->events.empty())
            return false;
        event = std::move(m_channel->events.front());
        m_channel->events.pop_front();
        // The signal falls only with the last event: with two queued, the first Take leaves it set
        // and the second resets it. Doing this under the lock keeps an InjectPlug from setting it
        // between the check and the reset.
        if (m_channel->events.empty())
            m_channel->waiting.Reset();
        return true;
    }

private:
    // Shared ownership: the channel and its handle stay valid even if the backend is destroyed
    // before the monitor.
    std::shared_ptr<CSimHidBackend::PlugChannel> m_channel;
};

}  // namespace

CSimHidBackend::CSimHidBackend() : m_channel(std::make_shared<PlugChannel>()) {}

CSimHidBackend::~CSimHidBackend() = default;

CSimHidDevice& CSimHidBackend::AddDevice(const std::string& path, int vendorId, int productId, CSimDevice* device,
                                         const std::string& product, const WireOptions& wire)
{
    links::HidDeviceInfo info;
    info.path = path;
    info.vendorId = vendorId;
    info.productId = productId;
    info.product = product;
    // Each device has its own allocation, so the reference returned here stays valid when later
    // additions make the vector grow.
    m_devices.push_back(std::make_unique<CSimHidDevice>(std::move(info), device, wire));
    return *m_devices.back();
}

bool CSimHidBackend::MonitorAlive() const
{
    std::lock_guard<std::mutex> lock(m_channel->mutex);
    return m_channel->monitors > 0;
}

void CSimHidBackend::InjectPlug(const std::string& action, const std::string& node)
{
    std::lock_guard<std::mutex> lock(m_channel->mutex);
    if (m_channel->monitors == 0)
        return;
    m_channel->events.push_back({action, node});
    m_channel->waiting.Set();
}

std::vector<links::HidDeviceInfo> CSimHidBackend::Enumerate()
{
    std::vector<links::HidDeviceInfo> list;
    for (const auto& device : m_devices)
        list.push_back(device->Info());
    return list;
}

// The first device with this path decides the result. A handle is made only for the status Opened;
// other statuses are passed on without one, and an unknown path gives Failed.
links::HidOpenResult CSimHidBackend::OpenPath(const std::string& path)
{
    links::HidOpenResult result;
    for (const auto& device : m_devices) {
        if (device->Info().path != path)
            continue;
        result.status = device->OpenStatus();
        if (result.status == links::HidOpenStatus::Opened)
            result.device = std::make_unique<SimHandle>(*device);
        return result;
    }
    result.status = links::HidOpenStatus::Failed;
    return result;
}

std::unique_ptr<links::IHidMonitor> CSimHidBackend::WatchHidraw()
{
    return std::make_unique<SimMonitor>(m_channel);
}

}  // namespace sim
