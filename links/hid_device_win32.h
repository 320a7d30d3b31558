// An opened HID interface on Windows: one handle opened for overlapped I/O,
// read and written in whole reports. The handle may be anything that takes
// overlapped ReadFile/WriteFile (the tests give it one end of a named pipe).
//
// Overlapped I/O lends the system our buffer and OVERLAPPED until the request
// completes, whatever our waits decide. So a read that outlasts its time-out
// stays pending and is collected by the next ReadReport (the report that
// completes just after a time-out is not lost), and nothing a request still
// owns is freed before the system has given it back.
#pragma once
#include "links/hid_backend.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace links {

class CWin32HidDevice final : public IHidDevice {
public:
    // A report the device has not taken within this time is given up (the
    // write is cancelled and fails). A full-speed interrupt endpoint is
    // polled at least every 255 ms, and the TQX-5's every millisecond, so a
    // healthy device takes a report well within it; a device that keeps
    // refusing it for a second is wedged, and the engine's repeat of the
    // request is the way on. Unplugging fails a write at once.
    static constexpr int kWriteTimeoutMs = 1000;
    // How long closing waits for a cancelled request to come back before it
    // gives the request's memory up to the system for good (see Retire).
    static constexpr int kCancelWaitMs = 1000;

    // Takes ownership of `handle` (opened with FILE_FLAG_OVERLAPPED). Reads
    // ask for inputReportLength bytes, the report id included (HID insists
    // on the device's own length); shorter reports written are padded with
    // zeros up to outputReportLength.
    CWin32HidDevice(HANDLE handle, std::size_t inputReportLength, std::size_t outputReportLength,
                    int writeTimeoutMs = kWriteTimeoutMs);
    // Cancels a pending request and waits (bounded) for it before the
    // handle is closed.
    ~CWin32HidDevice() override;
    CWin32HidDevice(const CWin32HidDevice&) = delete;
    CWin32HidDevice& operator=(const CWin32HidDevice&) = delete;

    // The bytes after the report id, at most `capacity`; 0 when no report
    // came within timeoutMs (negative: no limit), -1 when the handle failed
    // (the device is gone, the request was aborted, ...).
    int ReadReport(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) override;
    // Writes one report (byte 0: the report id), failing after the write
    // time-out. True when the whole report was taken.
    bool WriteReport(const std::uint8_t* report, std::size_t length) override;

    // One overlapped request: its OVERLAPPED, its manual-reset event and its
    // buffer, kept together at a fixed address for as long as the system
    // may use them.
    struct Request;

private:
    // Starts a read unless one is pending. -1 when it can't be started.
    int StartRead();
    int FinishRead(std::uint8_t* buffer, std::size_t capacity);
    // Cancels the request and waits at most kCancelWaitMs for it to end.
    // False when it is still with the system; its outcome is collected by
    // the caller otherwise.
    bool CancelAndWait(Request& request);

    HANDLE m_handle;
    int m_writeTimeoutMs;
    std::size_t m_outputReportLength;
    std::unique_ptr<Request> m_read;
    std::unique_ptr<Request> m_write;
};

}  // namespace links
