// Serial link: plain bytes over a serial port, raw 8N1 at one of five rates.
// The ports are known by their Windows names "\\.\COM1".."\\.\COM25"; on
// Linux entry k is the device /dev/ttyS<k>. Any other device (COM26 and
// beyond, a USB adapter, a pseudo-terminal) is reached through
// SetPortOverride. The portable part is serial_link_common.cpp; the port
// itself is served by serial_link_posix.cpp or serial_link_win32.cpp.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

class CSerialLink {
public:
    static constexpr int kPortCount = 25;
    static constexpr int kBaudCount = 5;
    static constexpr int kReadWaitMs = 5;
    static constexpr std::uint32_t kWriteGraceMs = 500;  // on top of 1 ms per byte

    CSerialLink();
    ~CSerialLink();
    CSerialLink(const CSerialLink&) = delete;
    CSerialLink& operator=(const CSerialLink&) = delete;

    // Opens the port at comPortIndex with the rate at baudIndex (both ignored
    // while an override is set). An index outside the tables fails like a
    // port that can't be opened. An open port is closed first, also when the
    // new one then fails. The port is held exclusively until Close.
    void Open(int comPortIndex, int baudIndex);
    void Close();
    bool IsOpen() const { return m_handle != 0; }
    // What arrived within about 5 ms, at most `size` bytes.
    std::uint16_t Read(std::uint8_t* buffer, std::uint32_t size);
    // The whole frame, giving up after length ms + 500 ms.
    bool Write(const std::uint8_t* data, std::uint32_t length);
    // Drops the bytes already received, without waiting for more.
    void DiscardInput();
    // Whether the port said that the device behind it is gone: a read or a
    // write ended in an error that is no time-out (a USB serial adapter
    // pulled out, a line hung up, the other end of a pseudo-terminal
    // closed). From then on Read only waits its time and Write sends
    // nothing. Until the next Open or Close. Set by the worker's Read and
    // Write, read from any thread.
    bool IsGone() const { return m_gone.load(); }

    // An explicit device (a USB serial adapter, a pseudo-terminal) and rate,
    // used by Open in place of the table entries while set. Empty clears it.
    void SetPortOverride(const std::string& devicePath, std::uint32_t baudRate);
    // Why the last Open failed, naming the port: missing, no permission
    // (with the group that may open it), in use. Empty after a good Open or
    // when the system gave no reason. The window shows only its message box;
    // the command-line loader adds this line.
    const std::string& OpenFailure() const { return m_openFailure; }
    // Whether Open can set this rate (for checking a rate given by the user).
    static bool IsSupportedBaud(std::uint32_t baudRate);
    // The device behind table entry comPortIndex: /dev/ttyS<index> on
    // Linux, \\.\COM<index + 1> on Windows.
    static std::string PortDevicePath(int comPortIndex);

    char m_portNames[kPortCount][20];
    std::uint32_t m_baudRates[kBaudCount];

private:
    // Opens the device at this rate, or shows why not and stays closed.
    void OpenDevice(const std::string& path, std::uint32_t baud);
    int Fd() const { return static_cast<int>(m_handle - 1); }
    // Read's answer once the device is gone: its wait, and no bytes.
    std::uint16_t WaitGone();

    // 0 when closed: the descriptor + 1 on Linux, the HANDLE on Windows.
    std::intptr_t m_handle = 0;
    std::uint32_t m_bytesRead = 0;
    std::atomic<bool> m_gone{false};
    std::string m_overridePath;
    std::uint32_t m_overrideBaud = 0;
    std::string m_openFailure;
};
