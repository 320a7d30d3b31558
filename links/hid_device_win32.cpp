#include "links/hid_device_win32.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace links {

struct CWin32HidDevice::Request {
    OVERLAPPED overlapped{};
    // Manual reset: the event stays signalled once the request is done, so
    // a wait that timed out earlier, a later wait and GetOverlappedResult
    // all see the completion (an automatic-reset event would be consumed by
    // the first wait that saw it).
    HANDLE event = nullptr;
    std::vector<std::uint8_t> buffer;
    bool pending = false;  // the system holds overlapped and buffer

    Request() = default;
    ~Request()
    {
        if (event)
            ::CloseHandle(event);
    }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    static std::unique_ptr<Request> Make(std::size_t size)
    {
        auto request = std::make_unique<Request>();
        request->event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!request->event)
            return nullptr;
        request->buffer.assign(size, 0);
        return request;
    }

    OVERLAPPED* Fresh()
    {
        overlapped = OVERLAPPED{};
        overlapped.hEvent = event;
        ::ResetEvent(event);
        return &overlapped;
    }

    bool Done() const { return ::WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

    // Takes the outcome of a request that is done: the bytes moved, or the
    // error (0 when it succeeded).
    DWORD Collect(HANDLE handle, DWORD& bytes)
    {
        bytes = 0;
        const BOOL ok = ::GetOverlappedResult(handle, &overlapped, &bytes, FALSE);
        pending = false;
        return ok ? 0 : ::GetLastError();
    }
};

namespace {

DWORD AsWait(int timeoutMs) { return timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs); }

}  // namespace

CWin32HidDevice::CWin32HidDevice(HANDLE handle, std::size_t inputReportLength, std::size_t outputReportLength,
                                 int writeTimeoutMs)
    : m_handle(handle),
      m_writeTimeoutMs(writeTimeoutMs),
      m_outputReportLength(outputReportLength),
      m_read(Request::Make(std::max<std::size_t>(inputReportLength, 1))),
      m_write(Request::Make(outputReportLength))
{
}

CWin32HidDevice::~CWin32HidDevice()
{
    // A request still with the system after the cancel and the close would
    // write into freed memory if its buffer and OVERLAPPED went now: they
    // are left to it for good instead (a few bytes, and only when a driver
    // ignores both the cancel and the close of its handle).
    const bool readOut = m_read && m_read->pending && !CancelAndWait(*m_read);
    const bool writeOut = m_write && m_write->pending && !CancelAndWait(*m_write);
    ::CloseHandle(m_handle);
    if (readOut && ::WaitForSingleObject(m_read->event, kCancelWaitMs) != WAIT_OBJECT_0)
        static_cast<void>(m_read.release());
    if (writeOut && ::WaitForSingleObject(m_write->event, kCancelWaitMs) != WAIT_OBJECT_0)
        static_cast<void>(m_write.release());
}

bool CWin32HidDevice::CancelAndWait(Request& request)
{
    // ERROR_NOT_FOUND: it completed meanwhile; the event is set then.
    ::CancelIoEx(m_handle, &request.overlapped);
    return ::WaitForSingleObject(request.event, kCancelWaitMs) == WAIT_OBJECT_0;
}

int CWin32HidDevice::StartRead()
{
    Request& read = *m_read;
    const BOOL ok = ::ReadFile(m_handle, read.buffer.data(), static_cast<DWORD>(read.buffer.size()), nullptr,
                               read.Fresh());
    if (!ok && ::GetLastError() != ERROR_IO_PENDING)
        return -1;
    read.pending = true;
    // Done at once: the event is set by the system as well; setting it here
    // keeps the wait below the one path for both cases.
    if (ok)
        ::SetEvent(read.event);
    return 0;
}

int CWin32HidDevice::FinishRead(std::uint8_t* buffer, std::size_t capacity)
{
    DWORD bytes = 0;
    const DWORD error = m_read->Collect(m_handle, bytes);
    // ERROR_MORE_DATA: a message longer than a report (pipes only); what
    // fitted is the report.
    if (error != 0 && error != ERROR_MORE_DATA)
        return -1;
    if (bytes <= 1)
        return 0;
    const std::size_t count = std::min<std::size_t>(bytes - 1, capacity);
    std::memcpy(buffer, m_read->buffer.data() + 1, count);
    return static_cast<int>(count);
}

int CWin32HidDevice::ReadReport(std::uint8_t* buffer, std::size_t capacity, int timeoutMs)
{
    if (!m_read)
        return -1;
    // A read that timed out before is still pending: it is waited for again,
    // so a report that completed it meanwhile is delivered now.
    if (!m_read->pending && StartRead() < 0)
        return -1;
    const DWORD waited = ::WaitForSingleObject(m_read->event, AsWait(timeoutMs));
    if (waited == WAIT_TIMEOUT)
        return 0;
    if (waited != WAIT_OBJECT_0)
        return -1;
    return FinishRead(buffer, capacity);
}

bool CWin32HidDevice::WriteReport(const std::uint8_t* report, std::size_t length)
{
    if (!m_write || length == 0)
        return false;
    Request& write = *m_write;
    if (write.pending) {
        // An earlier write outlived its cancel; its buffer is still lent out.
        if (!write.Done())
            return false;
        DWORD bytes = 0;
        write.Collect(m_handle, bytes);
    }
    // HID takes output reports of the device's own length only.
    const std::size_t total = std::max(length, m_outputReportLength);
    write.buffer.assign(total, 0);
    std::memcpy(write.buffer.data(), report, length);
    const BOOL ok = ::WriteFile(m_handle, write.buffer.data(), static_cast<DWORD>(total), nullptr, write.Fresh());
    if (!ok && ::GetLastError() != ERROR_IO_PENDING)
        return false;
    write.pending = true;
    if (!ok && ::WaitForSingleObject(write.event, AsWait(m_writeTimeoutMs)) != WAIT_OBJECT_0) {
        // Not taken in time: cancelled. It may still have been taken just
        // before the cancel, which the outcome below tells.
        if (!CancelAndWait(write))
            return false;
    }
    DWORD bytes = 0;
    const DWORD error = write.Collect(m_handle, bytes);
    return error == 0 && bytes == total;
}

}  // namespace links
