// UDP/IPv4 link: every frame goes out as one datagram to the device, and a
// read takes at most one datagram, from the device's address only. One file
// per system serves it: udp_link_posix.cpp, udp_link_win32.cpp.
#pragma once
#include <cstdint>

class CUdpLink {
public:
    // The closed mark (the socket's descriptor on Linux, its SOCKET on Windows).
    static constexpr std::intptr_t INVALID_SOCKET = -1;
    static constexpr int kReceiveTimeoutMs = 10;
    static constexpr int kDiscardLimit = 256;  // datagrams dropped by one DiscardInput

    CUdpLink() = default;
    ~CUdpLink();
    CUdpLink(const CUdpLink&) = delete;
    CUdpLink& operator=(const CUdpLink&) = delete;

    // udpPort in host order, ipAddress in network byte order. Shows the
    // failure to the user and returns false when the socket can't be made ready.
    bool Open(std::uint16_t udpPort, std::uint32_t ipAddress);
    void Close();
    bool IsOpen() const { return m_socket != INVALID_SOCKET; }
    // One datagram from the device within 10 ms, or 0.
    std::uint16_t Read(std::uint8_t* buffer, int size);
    // One datagram to the device; bytes sent or -1.
    int Write(const std::uint8_t* data, int length);
    // Drops the datagrams already waiting, without waiting for more.
    void DiscardInput();

private:
    std::intptr_t m_socket = INVALID_SOCKET;
    std::uint32_t m_peerAddress = 0;  // network byte order
    std::uint16_t m_peerPort = 0;     // network byte order
};
