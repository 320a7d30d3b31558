/*
 * Plays the part of USB HID hardware in memory. AddDevice registers a device, OpenPath hands out a
 * FakeHandle to it, and the handle passes reads and writes on to the FakeHidDevice, which records
 * what is written and serves queued or simulated input. Plug events take another path: InjectPlug
 * puts an event and a pipe byte into the shared channel, and a monitor takes both out again. Each
 * device and the channel have their own mutex. A monitor has to exist before events are injected,
 * as they are dropped otherwise.
 */
#include "tests/links/fake_hid_backend.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace vexlo_test {

namespace {

constexpr std::size_t kReportBytes = 64;

// What the link holds while a fake device is open.
class FakeHandle final : public links::IHidDevice {
public:
    // The handle's lifetime is what OpenHandles counts. Copying is deleted so that each Attach has
    // one Detach; the device must outlive the handle, which holds just a reference.
    explicit FakeHandle(FakeHidDevice& device) : m_device(device) { m_device.Attach(); }
    ~FakeHandle() override { m_device.Detach(); }
    FakeHandle(const FakeHandle&) = delete;
    FakeHandle& operator=(const FakeHandle&) = delete;

    int ReadReport(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) override
    {
        return m_device.ReadReport(buffer, capacity, timeoutMs);
    }
    bool WriteReport(const std::uint8_t* report, std::size_t length) override
    {
        return m_device.WriteReport(report, length);
    }

private:
    FakeHidDevice& m_device;
};

}  // namespace

FakeHidDevice::FakeHidDevice(links::HidDeviceInfo info, sim::CSimDevice* sim) : m_info(std::move(info)), m_sim(sim) {}

void FakeHidDevice::QueueInput(Report report)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_input.push_back(std::move(report));
    m_inputArrived.notify_all();
}

std::vector<Report> FakeHidDevice::Written() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_written;
}

int FakeHidDevice::OpenHandles() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_openHandles;
}

void FakeHidDevice::Attach()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_openHandles;
}

void FakeHidDevice::Detach()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_openHandles;
}

// Moves the simulator's pending output behind the reports already queued, then takes the oldest
// one. Call it with m_mutex held, as it changes both queues without locking. Returns false and
// leaves report alone when nothing is there.
bool FakeHidDevice::TakeInput(Report& report)
{
    if (m_sim) {
        for (const std::vector<std::uint8_t>& piece : m_sim->TakeOutput())
            m_simBytes.insert(m_simBytes.end(), piece.begin(), piece.end());
        // The device sends its answer in whole 64-byte reports, the unused
        // rest of the last one zero.
        while (!m_simBytes.empty()) {
            // For 100 bytes the first pass takes 64 and the second 36, followed by 28 zeros.
            const std::size_t n = std::min(kReportBytes, m_simBytes.size());
            Report r(kReportBytes, 0);
            std::copy_n(m_simBytes.begin(), n, r.begin());
            m_simBytes.erase(m_simBytes.begin(), m_simBytes.begin() + static_cast<std::ptrdiff_t>(n));
            m_input.push_back(std::move(r));
        }
    }
    if (m_input.empty())
        return false;
    report = std::move(m_input.front());
    m_input.pop_front();
    return true;
}

// Copies one report into buffer and returns its byte count, or 0 on timeout. Input is looked for
// before the clock, so a timeout of 0 still delivers a report that is already there.
int FakeHidDevice::ReadReport(std::uint8_t* buffer, std::size_t capacity, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(m_mutex);
    Report report;
    while (!TakeInput(report)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return 0;
        // A simulated device's answer may fall due while we wait: look again
        // every millisecond, or at once when the test queues a report.
        m_inputArrived.wait_for(lock, std::chrono::milliseconds(1));
    }
    // A report longer than capacity is cut: TakeInput has removed it already, so the rest is gone
    // and the next read starts on the next report.
    const std::size_t n = std::min(capacity, report.size());
    std::memcpy(buffer, report.data(), n);
    return static_cast<int>(n);
}

bool FakeHidDevice::WriteReport(const std::uint8_t* report, std::size_t length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Recorded whole, id included: a 65-byte report is kept as 65 bytes while the simulator gets
    // 64.
    m_written.emplace_back(report, report + length);
    if (m_sim && length > 1)
        m_sim->Receive(report + 1, length - 1);  // the device sees the report without its id
    return true;
}

// The pipe behind the fake monitors: one byte per injected event makes the
// descriptor readable exactly while events wait.
struct FakeHidBackend::PlugChannel {
    int readFd = -1;
    int writeFd = -1;
    std::mutex mutex;
    std::deque<links::HidPlugEvent> events;
    int monitors = 0;
};

namespace {

class FakeMonitor final : public links::IHidMonitor {
public:
    explicit FakeMonitor(std::shared_ptr<FakeHidBackend::PlugChannel> channel) : m_channel(std::move(channel))
    {
        std::lock_guard<std::mutex> lock(m_channel->mutex);
        ++m_channel->monitors;
    }
    ~FakeMonitor() override
    {
        std::lock_guard<std::mutex> lock(m_channel->mutex);
        --m_channel->monitors;
        // Unread events and their bytes go together; otherwise a later monitor would find the
        // descriptor readable with no event behind it.
        m_channel->events.clear();
        std::uint8_t drain[64];
        while (::read(m_channel->readFd, drain, sizeof drain) > 0) {
        }
    }
    FakeMonitor(const FakeMonitor&) = delete;
    FakeMonitor& operator=(const FakeMonitor&) = delete;

    int Fd() const override { return m_channel->readFd; }

    bool Take(links::HidPlugEvent& event) override
    {
        std::lock_guard<std::mutex> lock(m_channel->mutex);
        if (m_channel->events.empty())
            return false;
        // The byte is taken before the event: if the read fails, the event stays queued and the
        // caller gets false.
        std::uint8_t byte = 0;
        if (::read(m_channel->readFd, &byte, 1) != 1)
            return false;
        event = std::move(m_channel->events.front());
        m_channel->events.pop_front();
        return true;
    }

private:
    std::shared_ptr<FakeHidBackend::PlugChannel> m_channel;
};

}  // namespace

FakeHidBackend::FakeHidBackend() : m_channel(std::make_shared<PlugChannel>())
{
    int fds[2];
    // Non-blocking ends let the drain loop in the monitor's destructor stop at an empty pipe, and
    // keep a full pipe from stalling InjectPlug while it holds the mutex.
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    m_channel->readFd = fds[0];
    m_channel->writeFd = fds[1];
}

FakeHidBackend::~FakeHidBackend()
{
    ::close(m_channel->readFd);
    ::close(m_channel->writeFd);
}

FakeHidDevice& FakeHidBackend::AddDevice(const std::string& path, int vendorId, int productId, sim::CSimDevice* sim,
                                         const std::string& product)
{
    links::HidDeviceInfo info{path, vendorId, productId, product};
    // Held by pointer, so the returned reference stays valid when m_devices grows.
    m_devices.push_back(std::make_unique<FakeHidDevice>(std::move(info), sim));
    return *m_devices.back();
}

bool FakeHidBackend::MonitorAlive() const
{
    std::lock_guard<std::mutex> lock(m_channel->mutex);
    return m_channel->monitors > 0;
}

void FakeHidBackend::InjectPlug(const std::string& action, const std::string& node)
{
    std::lock_guard<std::mutex> lock(m_channel->mutex);
    if (m_channel->monitors == 0)
        return;
    m_channel->events.push_back({action, node});
    const std::uint8_t byte = 1;
    // With a full pipe the write fails; taking the event back keeps events and bytes equal in
    // number.
    if (::write(m_channel->writeFd, &byte, 1) != 1)
        m_channel->events.pop_back();
}

std::vector<links::HidDeviceInfo> FakeHidBackend::Enumerate()
{
    std::vector<links::HidDeviceInfo> list;
    for (const auto& device : m_devices)
        list.push_back(device->Info());
    return list;
}

// The first device with this path decides. The result carries a handle only with status Opened; an
// unknown path gives Failed.
links::HidOpenResult FakeHidBackend::OpenPath(const std::string& path)
{
    links::HidOpenResult result;
    for (const auto& device : m_devices) {
        if (device->Info().path != path)
            continue;
        result.status = device->OpenStatus();
        if (result.status == links::HidOpenStatus::Opened)
            result.device = std::make_unique<FakeHandle>(*device);
        return result;
    }
    result.status = links::HidOpenStatus::Failed;
    return result;
}

std::unique_ptr<links::IHidMonitor> FakeHidBackend::WatchHidraw()
{
    return std::make_unique<FakeMonitor>(m_channel);
}

}  // namespace vexlo_test
