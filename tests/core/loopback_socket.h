// A UDP socket bound to 127.0.0.1 on a port the system chooses: what the
// tests' device stand-in (udp_peer.h) needs of the system's sockets. One
// file per system beside this header (loopback_socket_posix.cpp,
// loopback_socket_win32.cpp).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexlo_test {

class LoopbackSocket {
public:
    // The address a datagram came from, kept as the system's own address
    // structure so that an answer goes back exactly there.
    using Sender = std::vector<std::uint8_t>;

    // Throws std::runtime_error when no socket can be made or bound.
    LoopbackSocket();
    ~LoopbackSocket();
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    std::uint16_t Port() const { return m_port; }  // host byte order
    static std::uint32_t Address();                 // 127.0.0.1, network byte order

    // Waits at most `ms` for a datagram to read.
    bool WaitReadable(int ms) const;
    // Reads one datagram; its length, or -1 when the read failed.
    long ReceiveFrom(std::uint8_t* buffer, std::size_t size, Sender& from) const;
    // Sends one datagram to `to`; a sender that is not a whole address is ignored.
    void SendTo(const std::uint8_t* bytes, std::size_t size, const Sender& to) const;

private:
    std::intptr_t m_socket = -1;
    std::uint16_t m_port = 0;
};

}  // namespace vexlo_test
