// A named pipe standing in for a HID interface, since no HID device exists
// where the Windows tests run. The test plays the device on the server end;
// the client end, opened for overlapped I/O like a HID interface, goes to
// the code under test. Message mode: one message is one report.
#pragma once
#include <windows.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace vexlo_test {

using Bytes = std::vector<std::uint8_t>;

class CPipeDevice {
public:
    // bufferSize: the pipe's buffer in each direction (0: a write waits for
    // the reader).
    explicit CPipeDevice(DWORD bufferSize = 4096);
    ~CPipeDevice();
    CPipeDevice(const CPipeDevice&) = delete;
    CPipeDevice& operator=(const CPipeDevice&) = delete;

    bool Connected() const { return m_client != INVALID_HANDLE_VALUE; }
    // The client end; whoever takes it closes it.
    HANDLE TakeClient();

    // The device sends one report (one message); false when the pipe is
    // broken or the write did not complete within 2 s.
    bool Send(const Bytes& report);
    // One message the client wrote, or nothing within timeoutMs.
    std::optional<Bytes> Receive(int timeoutMs);
    // The device end goes away, as an unplugged device would.
    void CloseServer();

private:
    HANDLE m_server = INVALID_HANDLE_VALUE;
    HANDLE m_client = INVALID_HANDLE_VALUE;
};

// A report as the device sends it: report id 0, then 64 bytes from `first`
// counting up.
Bytes Report(std::uint8_t first);

}  // namespace vexlo_test
