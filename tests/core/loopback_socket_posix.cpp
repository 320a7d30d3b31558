/*
 * Owns one blocking IPv4 UDP socket from constructor to destructor. A caller waits with
 * WaitReadable, reads with ReceiveFrom and passes the Sender it got back to SendTo; a read without
 * the wait blocks until a datagram comes.
 */
#include "tests/core/loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vexlo_test {

LoopbackSocket::LoopbackSocket()
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (s < 0)
        throw std::runtime_error("peer: no socket");
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose; getsockname then writes the chosen port into local.
    local.sin_port = 0;
    socklen_t length = sizeof local;
    // The destructor does not run when a constructor throws, so the socket is closed here.
    if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        ::close(s);
        throw std::runtime_error("peer: cannot bind 127.0.0.1");
    }
    m_socket = s;
    m_port = ntohs(local.sin_port);
}

LoopbackSocket::~LoopbackSocket()
{
    ::close(static_cast<int>(m_socket));
}

std::uint32_t LoopbackSocket::Address()
{
    return htonl(INADDR_LOOPBACK);
}

bool LoopbackSocket::WaitReadable(int ms) const
{
    pollfd p{static_cast<int>(m_socket), POLLIN, 0};
    // A timeout (0) and an error (-1) both come back as false.
    return ::poll(&p, 1, ms) > 0;
}

long LoopbackSocket::ReceiveFrom(std::uint8_t* buffer, std::size_t size, Sender& from) const
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // A datagram longer than size is cut to it, and the rest is lost.
    const ssize_t n =
        ::recvfrom(static_cast<int>(m_socket), buffer, size, 0, reinterpret_cast<sockaddr*>(&address), &length);
    if (n < 0)
        return -1;
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&address);
    from.assign(raw, raw + sizeof address);
    return static_cast<long>(n);
}

void LoopbackSocket::SendTo(const std::uint8_t* bytes, std::size_t size, const Sender& to) const
{
    if (to.size() != sizeof(sockaddr_in))
        return;
    ::sendto(static_cast<int>(m_socket), bytes, size, 0, reinterpret_cast<const sockaddr*>(to.data()),
             sizeof(sockaddr_in));
}

}  // namespace vexlo_test
