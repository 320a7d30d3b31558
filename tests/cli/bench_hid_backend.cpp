/*
 * Puts a plugged-in set in front of FakeHidBackend, so simulated boards can come and go while
 * other threads use them. The backend, its monitors and its open handles share one Hub, and the
 * hub's mutex guards the set of present paths and each monitor's queue. Plugging or unplugging
 * changes the set and queues an event under one lock, while enumeration, opening and each report
 * consult the set. The maps of devices and serials lie outside that lock, so boards are added
 * before a second thread uses the backend.
 */
#include "bench_hid_backend.h"

#include "platform/wait_handle.h"

#include <algorithm>
#include <deque>

namespace vexlo_test {

// What the monitors and handles share: which devices are plugged in, and
// each live monitor's events and the signal that is set while they wait.
struct CBenchHidBackend::Hub {
    // The signal is set exactly while events is not empty; both change only under the hub's mutex.
    struct Monitor {
        platform::CWaitSignal waiting;
        std::deque<links::HidPlugEvent> events;
    };
    std::mutex mutex;
    std::set<std::string> present;
    // Raw pointers into live BenchMonitor objects, which enter and remove themselves.
    std::set<Monitor*> monitors;
};

namespace {

// The hub stores the address of m_self, so the object must stay where it was built.
class BenchMonitor final : public links::IHidMonitor {
public:
    explicit BenchMonitor(std::shared_ptr<CBenchHidBackend::Hub> hub) : m_hub(std::move(hub))
    {
        std::lock_guard<std::mutex> lock(m_hub->mutex);
        m_hub->monitors.insert(&m_self);
    }
    ~BenchMonitor() override
    {
        {
            std::lock_guard<std::mutex> lock(m_hub->mutex);
            // Done before m_self is destroyed, so Announce cannot reach a dead monitor.
            m_hub->monitors.erase(&m_self);
        }
    }
    platform::WaitHandle Handle() const override { return m_self.waiting.Handle(); }
    bool Take(links::HidPlugEvent& event) override
    {
        std::lock_guard<std::mutex> lock(m_hub->mutex);
        if (m_self.events.empty())
            return false;
        event = m_self.events.front();
        m_self.events.pop_front();
        // With two events queued, the first Take leaves the signal set and the second resets it.
        if (m_self.events.empty())
            m_self.waiting.Reset();
        return true;
    }

private:
    std::shared_ptr<CBenchHidBackend::Hub> m_hub;
    CBenchHidBackend::Hub::Monitor m_self;
};

// An open device that stops answering once its device is pulled out.
class BenchHandle final : public links::IHidDevice {
public:
    BenchHandle(std::unique_ptr<links::IHidDevice> inner, std::shared_ptr<CBenchHidBackend::Hub> hub,
                std::string path)
        : m_inner(std::move(inner)), m_hub(std::move(hub)), m_path(std::move(path))
    {
    }
    int ReadReport(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) override
    {
        // The lock is released before the read, so a read that waits does not hold up Unplug.
        return Present() ? m_inner->ReadReport(buffer, capacity, timeoutMs) : -1;
    }
    bool WriteReport(const std::uint8_t* report, std::size_t length) override
    {
        return Present() && m_inner->WriteReport(report, length);
    }

private:
    bool Present()
    {
        std::lock_guard<std::mutex> lock(m_hub->mutex);
        return m_hub->present.count(m_path) > 0;
    }
    std::unique_ptr<links::IHidDevice> m_inner;
    std::shared_ptr<CBenchHidBackend::Hub> m_hub;
    std::string m_path;
};

// The caller holds hub.mutex; taking it here would deadlock.
void Announce(CBenchHidBackend::Hub& hub, const std::string& action, const std::string& path)
{
    for (auto* monitor : hub.monitors) {
        monitor->events.push_back({action, path});
        monitor->waiting.Set();
    }
}

}  // namespace

CBenchHidBackend::CBenchHidBackend() : m_hub(std::make_shared<Hub>()) {}
CBenchHidBackend::~CBenchHidBackend() = default;

sim::CSimDevice& CBenchHidBackend::Add(const std::string& path, const std::string& serial, bool present)
{
    auto device = std::make_unique<sim::CSimDevice>();
    // The simulator is given the raw pointer; moving the unique_ptr into m_devices below leaves
    // the object at the same address.
    m_hid[path] = &m_sim.AddDevice(path, 0x04D8, 0x003C, device.get());
    m_serials[path] = serial;
    auto& added = *(m_devices[path] = std::move(device));
    // A board added as present raises no event; it is simply there.
    if (present) {
        std::lock_guard<std::mutex> lock(m_hub->mutex);
        m_hub->present.insert(path);
    }
    return added;
}

void CBenchHidBackend::Plug(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_hub->mutex);
    m_hub->present.insert(path);
    Announce(*m_hub, "add", path);
}

void CBenchHidBackend::Unplug(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_hub->mutex);
    // Erased before the event is queued, so whoever reacts to the event already finds the board
    // gone.
    m_hub->present.erase(path);
    Announce(*m_hub, "remove", path);
}

std::vector<links::HidDeviceInfo> CBenchHidBackend::Enumerate()
{
    std::vector<links::HidDeviceInfo> list;
    std::lock_guard<std::mutex> lock(m_hub->mutex);
    // m_sim knows each added board, plugged in or not, so the absent ones are filtered out here.
    for (auto info : m_sim.Enumerate()) {
        if (!m_hub->present.count(info.path))
            continue;
        info.serial = m_serials[info.path];
        info.manufacturer = "Vexlo bench";
        list.push_back(std::move(info));
    }
    return list;
}

links::HidOpenResult CBenchHidBackend::OpenPath(const std::string& path)
{
    {
        std::lock_guard<std::mutex> lock(m_hub->mutex);
        if (!m_hub->present.count(path))
            return {};
    }
    links::HidOpenResult result = m_sim.OpenPath(path);
    // A refusal, such as InUse, has no device to wrap and passes through with its status.
    if (result.device)
        result.device = std::make_unique<BenchHandle>(std::move(result.device), m_hub, path);
    return result;
}

std::unique_ptr<links::IHidMonitor> CBenchHidBackend::WatchHidraw()
{
    // A new monitor starts with an empty queue and gets only later events.
    return std::make_unique<BenchMonitor>(m_hub);
}

}  // namespace vexlo_test
