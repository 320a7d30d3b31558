// A HID backend for tests, in place of hidapi: the kernel here has no uhid,
// so no virtual HID device can exist. Each fake device records the output
// reports the link writes and serves input reports, either queued by the
// test or answered by a simulated bootloader behind it. Hot-plug events are
// injected through a pipe, so the link's descriptor really becomes readable.
#pragma once
#include "links/hid_backend.h"
#include "sim/sim_device.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vexlo_test {

using Report = std::vector<std::uint8_t>;

class FakeHidDevice {
public:
    // `sim`, when given, takes every output report and answers in input reports.
    FakeHidDevice(links::HidDeviceInfo info, sim::CSimDevice* sim = nullptr);

    const links::HidDeviceInfo& Info() const { return m_info; }
    // How OpenPath answers for this device.
    void SetOpenStatus(links::HidOpenStatus status) { m_openStatus = status; }
    links::HidOpenStatus OpenStatus() const { return m_openStatus; }

    // Input reports for the link to read (64 bytes each).
    void QueueInput(Report report);
    // Output reports written so far, each as it went out (report id first).
    std::vector<Report> Written() const;
    // Handles open on this device now.
    int OpenHandles() const;

    // Used by the fake handle.
    void Attach();
    void Detach();
    int ReadReport(std::uint8_t* buffer, std::size_t capacity, int timeoutMs);
    bool WriteReport(const std::uint8_t* report, std::size_t length);

private:
    bool TakeInput(Report& report);  // caller holds m_mutex

    links::HidDeviceInfo m_info;
    sim::CSimDevice* m_sim;
    links::HidOpenStatus m_openStatus = links::HidOpenStatus::Opened;
    mutable std::mutex m_mutex;
    std::condition_variable m_inputArrived;
    std::deque<Report> m_input;
    std::vector<std::uint8_t> m_simBytes;  // the sim's answer bytes not yet in a report
    std::vector<Report> m_written;
    int m_openHandles = 0;
};

class FakeHidBackend final : public links::IHidBackend {
public:
    FakeHidBackend();
    ~FakeHidBackend() override;
    FakeHidBackend(const FakeHidBackend&) = delete;
    FakeHidBackend& operator=(const FakeHidBackend&) = delete;

    // Adds a device at the end of the enumeration order.
    FakeHidDevice& AddDevice(const std::string& path, int vendorId, int productId, sim::CSimDevice* sim = nullptr,
                             const std::string& product = "TQX-5 Bootloader");
    // Whether a hidraw monitor made by this backend is alive now.
    bool MonitorAlive() const;
    // Delivers a hot-plug event to the live monitor (lost when none lives).
    void InjectPlug(const std::string& action, const std::string& node);

    std::vector<links::HidDeviceInfo> Enumerate() override;
    links::HidOpenResult OpenPath(const std::string& path) override;
    std::unique_ptr<links::IHidMonitor> WatchHidraw() override;

    struct PlugChannel;

private:
    std::vector<std::unique_ptr<FakeHidDevice>> m_devices;
    std::shared_ptr<PlugChannel> m_channel;
};

}  // namespace vexlo_test
