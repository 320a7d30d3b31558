/*
 * Carries reports between the link and a device model, keeping USB frame times when paced.
 * WriteReport waits for a free frame, hands the bytes to the model and collects its answers at
 * once; CollectAnswers stamps each answer report with its due time, and ReadReport delivers the
 * front of the queue when that time has come. One mutex guards the queue, the frame counters, the
 * ledger and the CPU total, and is released while a caller sleeps.
 */
#include "sim/sim_hid_device.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace sim {
namespace {

// Counts only the calling thread's CPU time, so sleeping costs nothing, and two readings compare
// only if taken on the same thread. The cast comes before the multiplication to keep it in 64
// bits: 2 s and 500 ns give 2000000500.
std::int64_t ThreadCpuNs()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Adds the calling thread's CPU time over its life to `total`.
class CpuMeter {
public:
    // The total is a plain integer, so the caller holds the mutex that guards it for the meter's
    // whole life.
    explicit CpuMeter(std::int64_t& total) : m_total(total), m_start(ThreadCpuNs()) {}
    ~CpuMeter() { m_total += ThreadCpuNs() - m_start; }
    CpuMeter(const CpuMeter&) = delete;
    CpuMeter& operator=(const CpuMeter&) = delete;

private:
    std::int64_t& m_total;
    std::int64_t m_start;
};

}  // namespace

CSimHidDevice::CSimHidDevice(links::HidDeviceInfo info, CSimDevice* device, const WireOptions& wire)
    : m_info(std::move(info)), m_device(device), m_wire(wire), m_clock(NowNs()), m_ledger(wire.device, wire.kind == WireKind::UsbFullSpeed ? kUsbFrameNs : 1)
{
}

void CSimHidDevice::QueueInput(HidReport report)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A due time of 0 has always passed, so the report is ready as soon as it reaches the front.
    m_input.push_back({std::move(report), 0});
    m_inputArrived.notify_all();
}

std::vector<HidReport> CSimHidDevice::Written() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_written;
}

int CSimHidDevice::OpenHandles() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_openHandles;
}

WireStats CSimHidDevice::Stats() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ledger.Stats();
}

std::int64_t CSimHidDevice::ModelCpuNs() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_modelCpuNs;
}

void CSimHidDevice::Attach()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_openHandles;
}

void CSimHidDevice::Detach()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_openHandles;
}

void CSimHidDevice::CollectAnswers(std::int64_t readyNs)
{
    if (!m_device)
        return;
    std::vector<std::uint8_t> bytes;
    {
        // The inner block ends the measurement before the reports are built: only the model's own
        // work is counted.
        CpuMeter meter(m_modelCpuNs);
        for (const std::vector<std::uint8_t>& piece : m_device->TakeOutput())
            bytes.insert(bytes.end(), piece.begin(), piece.end());
    }
    for (HidReport& report : AnswerReports(bytes)) {
        std::int64_t dueNs = 0;
        if (Paced()) {
            // One report per frame: if the answer is ready during frame 5 and frame 5 was the last
            // used, its reports get frames 6, 7, 8. A backlog pushes them later still, through the
            // second argument.
            m_lastInFrame = std::max(m_clock.FirstFrameAfter(readyNs), m_lastInFrame + 1);
            dueNs = m_clock.FrameStart(m_lastInFrame);
        }
        m_input.push_back({std::move(report), dueNs});
    }
    if (!bytes.empty())
        m_inputArrived.notify_all();
}

// Returns the bytes copied, or 0 when the time runs out. A timeout of 0 still looks once, since
// the queue is checked before the deadline.
int CSimHidDevice::ReadReport(std::uint8_t* buffer, std::size_t capacity, int timeoutMs)
{
    const std::int64_t deadline = NowNs() + static_cast<std::int64_t>(timeoutMs) * 1'000'000;
    // A simulated device may hold an answer back (answer delay): look for it
    // every millisecond. A paced device's answers are queued with their
    // frame times as soon as the request is complete.
    const bool pollDevice = m_device && (!Paced() || m_device->Options().answerDelayMs != 0);
    std::unique_lock<std::mutex> lock(m_mutex);
    if (timeoutMs > 0)
        m_ledger.NoteReadWait();
    for (;;) {
        const std::int64_t now = NowNs();
        CollectAnswers(now);
        // Only the front is examined, so reports never overtake each other.
        if (!m_input.empty() && m_input.front().dueNs <= now) {
            Input input = std::move(m_input.front());
            m_input.pop_front();
            m_ledger.ToLoader(NowNs(), input.report.data(), input.report.size(), Paced() ? kUsbFrameNs : 0);
            // A report longer than the buffer is cut, and its rest is lost with it.
            const std::size_t n = std::min(capacity, input.report.size());
            std::memcpy(buffer, input.report.data(), n);
            return static_cast<int>(n);
        }
        if (now >= deadline)
            return 0;
        std::int64_t wake = deadline;
        if (!m_input.empty())
            wake = std::min(wake, m_input.front().dueNs);
        if (pollDevice)
            wake = std::min(wake, now + 1'000'000);
        // The wait ends at the earliest of deadline, due time and poll, or on a notify; the loop
        // then checks everything again, so a spurious wakeup does no harm. NowNs must count on the
        // steady clock for this time point to be right.
        m_inputArrived.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(wake)));
    }
}

bool CSimHidDevice::WriteReport(const std::uint8_t* report, std::size_t length)
{
    const std::int64_t submitted = NowNs();
    std::int64_t arrived = submitted;
    if (Paced()) {
        std::int64_t frame = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Reserves the frame under the lock, then sleeps without it, so readers go on and a
            // second writer gets the next frame. With frame 8 already used, a write submitted
            // during frame 7 goes out in 9.
            frame = std::max(m_clock.FirstFrameAtOrAfter(submitted), m_lastOutFrame + 1);
            m_lastOutFrame = frame;
        }
        // The write returns once its report has gone out in its frame.
        arrived = m_clock.FrameStart(frame);
        SleepUntilNs(arrived);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_written.emplace_back(report, report + length);
    // A report of only an id, or an empty one, is recorded but never reaches the model.
    if (length > 1) {
        // The device sees the report without its id.
        const std::int64_t deviceNs =
            m_ledger.FromLoader(submitted, report + 1, length - 1, Paced() ? kUsbFrameNs : 0);
        if (m_device) {
            {
                // This meter must end before CollectAnswers starts its own, or the time in
                // TakeOutput would be counted twice.
                CpuMeter meter(m_modelCpuNs);
                m_device->Receive(report + 1, length - 1);
            }
            // Still under the lock taken before Receive: a reader getting in between would collect
            // the answer itself and stamp it with its own time instead of the arrival plus the
            // device time.
            CollectAnswers(arrived + deviceNs);
        }
    }
    return true;
}

}  // namespace sim
