// The simulator's UDP socket, the same on every system (BSD sockets on
// Linux, Winsock on Windows): bound to a local address, it takes datagrams
// from anyone and answers each sender.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

// A sender's IPv4 address and port, in host byte order.
struct UdpPeer {
    std::uint32_t address = 0;
    std::uint16_t port = 0;

    bool IsLoopback() const { return (address >> 24) == 127; }
};

class CSimUdpSocket {
public:
    CSimUdpSocket() = default;
    ~CSimUdpSocket() { Close(); }
    CSimUdpSocket(const CSimUdpSocket&) = delete;
    CSimUdpSocket& operator=(const CSimUdpSocket&) = delete;

    // Binds host:port (dotted IPv4; port 0 picks a free one). False with a
    // reason in `error`.
    bool Bind(const std::string& host, std::uint16_t port, std::string& error);
    void Close();
    bool IsOpen() const;
    // The local port bound.
    std::uint16_t Port() const { return m_port; }
    // Whether a datagram waits, after waiting up to `timeoutMs` for one.
    bool WaitReadable(int timeoutMs);
    // Takes one datagram: its size, or -1 when none could be taken.
    int ReceiveFrom(std::uint8_t* buffer, std::size_t capacity, UdpPeer& from);
    void SendTo(const std::uint8_t* data, std::size_t length, const UdpPeer& to);

private:
    std::intptr_t m_socket = -1;  // a descriptor (Linux) or a SOCKET (Windows); -1: closed
    std::uint16_t m_port = 0;
};

}  // namespace sim
