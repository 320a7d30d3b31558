/*
 * Does the socket work through Winsock: the constructor starts it, binds a blocking UDP socket and
 * stores the handle as an integer, which AsSocket turns back for each later call. The Sender
 * filled by ReceiveFrom is the raw sockaddr_in that SendTo expects.
 */
#include "tests/core/loopback_socket.h"

#include "platform/sockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <mswsock.h>

#include <stdexcept>

namespace vexlo_test {

namespace {

SOCKET AsSocket(std::intptr_t s) { return static_cast<SOCKET>(s); }

}  // namespace

LoopbackSocket::LoopbackSocket()
{
    // Winsock has to be started before the first socket call, or that call fails.
    if (!platform::StartSockets())
        throw std::runtime_error("peer: Winsock did not start");
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    // SOCKET is unsigned, so a test for a negative value would never be true.
    if (s == INVALID_SOCKET)
        throw std::runtime_error("peer: no socket");
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = 0;
    int length = sizeof local;
    // Closed before the throw because the destructor will not run. On success local holds the port
    // the system chose in place of 0.
    if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        ::closesocket(s);
        throw std::runtime_error("peer: cannot bind 127.0.0.1");
    }
    // An answer to a loader that has closed its socket comes back as an ICMP
    // "port unreachable", which Windows would report on the next receive and
    // so end the peer's loop early: a stand-in device never cares.
    BOOL report = FALSE;
    // WSAIoctl requires this count when no OVERLAPPED is given. Its result is not checked, so a
    // refusal does not stop the construction.
    DWORD returned = 0;
    ::WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
    m_socket = static_cast<std::intptr_t>(s);
    m_port = ntohs(local.sin_port);
}

LoopbackSocket::~LoopbackSocket()
{
    ::closesocket(AsSocket(m_socket));
}

std::uint32_t LoopbackSocket::Address()
{
    return htonl(INADDR_LOOPBACK);
}

bool LoopbackSocket::WaitReadable(int ms) const
{
    WSAPOLLFD p{};
    p.fd = AsSocket(m_socket);
    p.events = POLLRDNORM;
    // Timeout and SOCKET_ERROR are both not above 0 and so read as false.
    return ::WSAPoll(&p, 1, ms) > 0;
}

long LoopbackSocket::ReceiveFrom(std::uint8_t* buffer, std::size_t size, Sender& from) const
{
    sockaddr_in address{};
    int length = sizeof address;
    const int n = ::recvfrom(AsSocket(m_socket), reinterpret_cast<char*>(buffer), static_cast<int>(size), 0,
                             reinterpret_cast<sockaddr*>(&address), &length);
    // A datagram longer than size also ends here, as Winsock reports it as an error rather than a
    // shortened read.
    if (n == SOCKET_ERROR)
        return -1;
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&address);
    from.assign(raw, raw + sizeof address);
    return n;
}

void LoopbackSocket::SendTo(const std::uint8_t* bytes, std::size_t size, const Sender& to) const
{
    // Only a Sender of exactly this size can be read as an address below; an empty one, never
    // filled by ReceiveFrom, sends nothing.
    if (to.size() != sizeof(sockaddr_in))
        return;
    ::sendto(AsSocket(m_socket), reinterpret_cast<const char*>(bytes), static_cast<int>(size), 0,
             reinterpret_cast<const sockaddr*>(to.data()), sizeof(sockaddr_in));
}

}  // namespace vexlo_test
