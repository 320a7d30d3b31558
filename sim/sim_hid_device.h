// The simulated bootloader as a USB HID device behind the link's HID seam
// (links/hid_backend.h): the kernel here has no uhid, so no virtual HID
// device can exist, and the loader's real CHidLink talks to this one
// instead. It records the output reports the link writes and serves input
// reports, queued by a test or answered by a CSimDevice behind it.
//
// Without a wire model a report goes and comes at once. With
// WireKind::UsbFullSpeed it keeps the timing of a full-speed device with
// interrupt endpoints polled every 1 ms frame: at most one report per frame
// in each direction; a write returns once its report went out in its frame;
// the answer's first report leaves in the first frame after the request's
// last report arrived (plus the device time), and input reports reach the
// host whether or not it is reading, as the kernel's hidraw queue takes them.
#pragma once
#include "links/hid_backend.h"
#include "sim/hid_reports.h"
#include "sim/sim_device.h"
#include "sim/wire_ledger.h"
#include "sim/wire_model.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace sim {

class CSimHidDevice {
public:
    // `device`, when given, takes every output report and answers in input reports.
    CSimHidDevice(links::HidDeviceInfo info, CSimDevice* device = nullptr, const WireOptions& wire = {});

    const links::HidDeviceInfo& Info() const { return m_info; }
    // The USB serial number enumeration reports (none by default).
    void SetSerial(const std::string& serial) { m_info.serial = serial; }
    // How the backend's OpenPath answers for this device.
    void SetOpenStatus(links::HidOpenStatus status) { m_openStatus = status; }
    links::HidOpenStatus OpenStatus() const { return m_openStatus; }

    // Input reports for the link to read (64 bytes each), available at once.
    void QueueInput(HidReport report);
    // Output reports written so far, each as it went out (report id first).
    std::vector<HidReport> Written() const;
    // Handles open on this device now.
    int OpenHandles() const;
    // What crossed the link and its wire bound.
    WireStats Stats() const;
    // CPU time the device model spent on the callers' threads (decoding,
    // flash writes, answers): a benchmark subtracts it from the loader's.
    std::int64_t ModelCpuNs() const;

    // Used by the open handle.
    void Attach();
    void Detach();
    int ReadReport(std::uint8_t* buffer, std::size_t capacity, int timeoutMs);
    bool WriteReport(const std::uint8_t* report, std::size_t length);

private:
    struct Input {
        HidReport report;
        std::int64_t dueNs;  // when it has reached the host
    };
    bool Paced() const { return m_wire.kind == WireKind::UsbFullSpeed; }
    // Takes the device's answers that are due and queues them in reports,
    // the first leaving in the first free frame after `readyNs`. Caller holds m_mutex.
    void CollectAnswers(std::int64_t readyNs);

    links::HidDeviceInfo m_info;
    CSimDevice* m_device;
    WireOptions m_wire;
    links::HidOpenStatus m_openStatus = links::HidOpenStatus::Opened;
    mutable std::mutex m_mutex;
    std::condition_variable m_inputArrived;
    std::deque<Input> m_input;
    std::vector<HidReport> m_written;
    int m_openHandles = 0;
    CUsbFrameClock m_clock;
    std::int64_t m_lastOutFrame = -1;  // the frames the last reports used, each direction
    std::int64_t m_lastInFrame = -1;
    CWireLedger m_ledger;
    std::int64_t m_modelCpuNs = 0;
};

}  // namespace sim
