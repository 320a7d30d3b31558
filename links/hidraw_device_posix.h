// An open hidraw node: reports in and out on its own descriptor.
//
// A write to hidraw goes to the device's interrupt OUT endpoint and returns
// only when the device has taken the report; the kernel gives up after five
// seconds and no signal or O_NONBLOCK cuts that short. A device that stops
// reading (wedged, or busy far beyond its time) would hold the engine's
// worker for five seconds per try. So a writer thread of the device's own
// makes the writes, and WriteReport waits for it at most its bound (the
// link's own wait for a report, 100 ms): a report
// the device does not take in time is a failed transfer that the engine's
// tries handle, as a lost report is.
#pragma once
#include "links/hid_backend.h"
#include "links/hid_node_lock.h"
#include "links/hidraw_watch_posix.h"
#include "platform/wait_handle.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace links {

// Closes a descriptor with the object.
class CUniqueFd {
public:
    explicit CUniqueFd(int fd) : m_fd(fd) {}
    ~CUniqueFd();
    CUniqueFd(const CUniqueFd&) = delete;
    CUniqueFd& operator=(const CUniqueFd&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

class CHidrawDevice final : public IHidDevice {
public:
    static constexpr int kWriteTimeoutMs = 100;

    // Takes the descriptor (opened O_RDWR | O_NONBLOCK) and the node's lock.
    CHidrawDevice(int fd, const std::string& path, CNodeLock lock, int writeTimeoutMs = kWriteTimeoutMs);
    ~CHidrawDevice() override;
    CHidrawDevice(const CHidrawDevice&) = delete;
    CHidrawDevice& operator=(const CHidrawDevice&) = delete;

    // One report within timeoutMs: its size, 0 when none came, -1 when the
    // node hung up (the device is gone) or failed.
    int ReadReport(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) override;
    // Hands the report (byte 0: the report id) to the writer. True when the
    // device took it within the bound; false when it failed or was not
    // taken in time (then it may still go out, whole, a little later).
    bool WriteReport(const std::uint8_t* report, std::size_t length) override;

private:
    void WriterLoop();
    bool WriteWhole(const std::vector<std::uint8_t>& report);

    // Declared in the order they must be set up; torn down in reverse: the
    // writer ends first, the watch lets go of the descriptor before it
    // closes, the lock is dropped last.
    CNodeLock m_lock;
    CUniqueFd m_fd;
    CHidrawNodeWatch m_watch;
    const int m_writeTimeoutMs;
    platform::CWaitSignal m_stop;  // wakes a writer that waits for room

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::uint8_t> m_pending;
    std::uint64_t m_handed = 0;   // reports handed to the writer
    std::uint64_t m_written = 0;  // reports the writer has finished with
    bool m_lastTaken = false;     // the outcome of the last one finished
    bool m_stopping = false;
    std::thread m_writer;
};

}  // namespace links
