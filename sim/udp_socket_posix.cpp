/*
 * Sends and receives IPv4 datagrams through one POSIX socket, whose descriptor is kept in m_socket
 * with -1 for closed. Bind has to succeed first; waiting, receiving and sending then use that
 * descriptor. The peer filled in by a receive can be passed back to SendTo to answer it.
 */
#include "sim/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

namespace {

sockaddr_in AddressOf(const UdpPeer& peer)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(peer.address);
    a.sin_port = htons(peer.port);
    return a;
}

}  // namespace

bool CSimUdpSocket::Bind(const std::string& host, std::uint16_t port, std::string& error)
{
    // The old socket goes first, so a failed Bind leaves the object closed.
    Close();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        error = "not an IPv4 address: " + host;
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = "cannot bind " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    // With port 0 the kernel picks a free port; reading the address back puts the real one in
    // m_port.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_socket = fd;
    return true;
}

void CSimUdpSocket::Close()
{
    if (m_socket >= 0)
        ::close(static_cast<int>(m_socket));
    m_socket = -1;
}

bool CSimUdpSocket::IsOpen() const
{
    return m_socket >= 0;
}

bool CSimUdpSocket::WaitReadable(int timeoutMs)
{
    // poll skips a negative descriptor, so on a closed socket this sleeps out the timeout and
    // returns false.
    pollfd p{static_cast<int>(m_socket), POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN);
}

int CSimUdpSocket::ReceiveFrom(std::uint8_t* buffer, std::size_t capacity, UdpPeer& from)
{
    sockaddr_in a{};
    socklen_t length = sizeof a;
    const ssize_t n = ::recvfrom(static_cast<int>(m_socket), buffer, capacity, 0, reinterpret_cast<sockaddr*>(&a),
                                 &length);
    // Zero is an empty datagram, not a failure; on -1 `from` is left as it was.
    if (n < 0)
        return -1;
    from.address = ntohl(a.sin_addr.s_addr);
    from.port = ntohs(a.sin_port);
    return static_cast<int>(n);
}

void CSimUdpSocket::SendTo(const std::uint8_t* data, std::size_t length, const UdpPeer& to)
{
    const sockaddr_in a = AddressOf(to);
    ::sendto(static_cast<int>(m_socket), data, length, 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

}  // namespace sim
