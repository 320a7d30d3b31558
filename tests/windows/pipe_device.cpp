/*
 * Plays a HID device with a message-mode named pipe. The constructor makes both ends and connects
 * them; the client end is handed to the code under test, while the server end sends and receives
 * as the device. Each transfer is an overlapped request with its own event, and all go through one
 * helper that bounds the wait, so a silent client cannot hang a test.
 */
#include "tests/windows/pipe_device.h"

#include <atomic>
#include <string>

namespace vexlo_test {

namespace {

std::wstring UniquePipeName()
{
    // The process id separates test programs running at once, the counter the pipes within one:
    // process 1234 gets names ending in 1234-1, then 1234-2.
    static std::atomic<int> counter{0};
    return L"\\\\.\\pipe\\vexlo-hid-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
           std::to_wstring(++counter);
}

// One overlapped request on the server end, waited for at most timeoutMs;
// on time-out it is cancelled and its end awaited, so the buffer and the
// OVERLAPPED on this stack frame are free again when it returns.
bool Complete(HANDLE handle, BOOL started, OVERLAPPED& overlapped, int timeoutMs, DWORD& bytes)
{
    // An overlapped call that returns FALSE with ERROR_IO_PENDING has started normally. The caller
    // must make no other Windows call in between, or the error code may be lost.
    if (!started && ::GetLastError() != ERROR_IO_PENDING)
        return false;
    if (::WaitForSingleObject(overlapped.hEvent, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) {
        ::CancelIoEx(handle, &overlapped);
        ::GetOverlappedResult(handle, &overlapped, &bytes, TRUE);
        return false;
    }
    return ::GetOverlappedResult(handle, &overlapped, &bytes, FALSE) != FALSE;
}

}  // namespace

CPipeDevice::CPipeDevice(DWORD bufferSize)
{
    const std::wstring name = UniquePipeName();
    m_server = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                  PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, bufferSize, bufferSize, 0,
                                  nullptr);
    if (m_server == INVALID_HANDLE_VALUE)
        return;
    // The client can open the pipe before ConnectNamedPipe is called, as the instance exists once
    // it is created. On failure m_client stays invalid and Connected() reports it.
    m_client = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
    if (m_client == INVALID_HANDLE_VALUE)
        return;
    // A client end starts in byte mode even on a message pipe; without this, one read could run
    // several reports together.
    DWORD mode = PIPE_READMODE_MESSAGE;
    ::SetNamedPipeHandleState(m_client, &mode, nullptr, nullptr);
    // The client is there already: the server end is connected at once.
    OVERLAPPED overlapped{};
    overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD bytes = 0;
    // With the client already there, the call returns FALSE with ERROR_PIPE_CONNECTED, which needs
    // no wait.
    if (!::ConnectNamedPipe(m_server, &overlapped) && ::GetLastError() == ERROR_IO_PENDING)
        Complete(m_server, FALSE, overlapped, 2000, bytes);
    ::CloseHandle(overlapped.hEvent);
}

CPipeDevice::~CPipeDevice()
{
    if (m_client != INVALID_HANDLE_VALUE)
        ::CloseHandle(m_client);
    CloseServer();
}

HANDLE CPipeDevice::TakeClient()
{
    HANDLE client = m_client;
    // Ownership passes to the caller, so the destructor leaves the handle alone. Connected() is
    // false from here on and has to be asked before.
    m_client = INVALID_HANDLE_VALUE;
    return client;
}

bool CPipeDevice::Send(const Bytes& report)
{
    if (m_server == INVALID_HANDLE_VALUE)
        return false;
    OVERLAPPED overlapped{};
    overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD bytes = 0;
    const BOOL started = ::WriteFile(m_server, report.data(), static_cast<DWORD>(report.size()), nullptr, &overlapped);
    const bool done = Complete(m_server, started, overlapped, 2000, bytes) && bytes == report.size();
    ::CloseHandle(overlapped.hEvent);
    return done;
}

std::optional<Bytes> CPipeDevice::Receive(int timeoutMs)
{
    if (m_server == INVALID_HANDLE_VALUE)
        return std::nullopt;
    // Far more than a 65-byte report; a message above 4096 bytes would fail with ERROR_MORE_DATA
    // and give nothing.
    Bytes message(4096);
    OVERLAPPED overlapped{};
    overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD bytes = 0;
    const BOOL started = ::ReadFile(m_server, message.data(), static_cast<DWORD>(message.size()), nullptr, &overlapped);
    const bool done = Complete(m_server, started, overlapped, timeoutMs, bytes);
    ::CloseHandle(overlapped.hEvent);
    if (!done)
        return std::nullopt;
    message.resize(bytes);
    return message;
}

void CPipeDevice::CloseServer()
{
    if (m_server != INVALID_HANDLE_VALUE)
        ::CloseHandle(m_server);
    // Makes a second call harmless, as from the destructor, and lets Send and Receive give up at
    // once.
    m_server = INVALID_HANDLE_VALUE;
}

Bytes Report(std::uint8_t first)
{
    Bytes report(65);
    report[0] = 0;
    // The cast wraps past 255: from 0xD0, report[48] is 0xFF and report[49] is 0.
    for (std::size_t i = 1; i < report.size(); ++i)
        report[i] = static_cast<std::uint8_t>(first + i - 1);
    return report;
}

}  // namespace vexlo_test
