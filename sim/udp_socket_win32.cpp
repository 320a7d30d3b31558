/*
 * Carries IPv4 datagrams over one Winsock socket, stored in m_socket as a signed integer with -1
 * for closed. Bind starts the socket library, creates the socket and records the port; the
 * waiting, receiving and sending methods then work on that handle. Peers are kept in host byte
 * order and converted on the way in and out.
 */
#include "sim/udp_socket.h"

#include "platform/sockets.h"
#include "platform/utf8_path.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>

namespace sim {

namespace {

SOCKET AsSocket(std::intptr_t s) { return static_cast<SOCKET>(s); }

sockaddr_in AddressOf(const UdpPeer& peer)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(peer.address);
    a.sin_port = htons(peer.port);
    return a;
}

std::string LastSocketError()
{
    // WSAGetLastError gives the calling thread's latest error, so this must run before another
    // socket call can replace it.
    return platform::SystemErrorText(static_cast<std::uint32_t>(::WSAGetLastError()));
}

}  // namespace

bool CSimUdpSocket::Bind(const std::string& host, std::uint16_t port, std::string& error)
{
    // Closing comes before every check, so a failure further down leaves no socket open and the
    // object closed.
    Close();
    // Winsock has to be started before the other socket calls, inet_pton included.
    if (!platform::StartSockets()) {
        error = "Windows Sockets 2.2 could not be started";
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        error = "not an IPv4 address: " + host;
        return false;
    }
    // Not inherited by programs started from here.
    const SOCKET s = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        error = "socket: " + LastSocketError();
        return false;
    }
    // A datagram to a loader that has gone away comes back as an ICMP
    // "port unreachable"; Windows would then fail the next receive with
    // WSAECONNRESET. The simulator serves the next loader instead.
    BOOL report = FALSE;
    DWORD returned = 0;
    ::WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // The text is built before closesocket, which could change the last error.
        error = "cannot bind " + host + ":" + std::to_string(port) + ": " + LastSocketError();
        ::closesocket(s);
        return false;
    }
    // For port 0 the system chooses at bind time; the address read back holds the port really in
    // use.
    int length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_socket = static_cast<std::intptr_t>(s);
    return true;
}

void CSimUdpSocket::Close()
{
    if (m_socket != -1)
        ::closesocket(AsSocket(m_socket));
    m_socket = -1;
}

bool CSimUdpSocket::IsOpen() const
{
    // SOCKET is unsigned, so the test is against -1, the value INVALID_SOCKET takes as a signed
    // integer, and not for a negative number.
    return m_socket != -1;
}

bool CSimUdpSocket::WaitReadable(int timeoutMs)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(AsSocket(m_socket), &readable);
    // Whole seconds and the rest in microseconds: 1500 ms becomes 1 s and 500000 us.
    timeval wait{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    // Winsock ignores the first argument. A timeout gives 0 and an error a negative value, and
    // both count as not readable.
    return ::select(0, &readable, nullptr, nullptr, &wait) > 0;
}

int CSimUdpSocket::ReceiveFrom(std::uint8_t* buffer, std::size_t capacity, UdpPeer& from)
{
    sockaddr_in a{};
    int length = sizeof a;
    const int n = ::recvfrom(AsSocket(m_socket), reinterpret_cast<char*>(buffer), static_cast<int>(capacity), 0,
                             reinterpret_cast<sockaddr*>(&a), &length);
    // Winsock also reports an error for a datagram larger than the buffer, so that case returns -1
    // too and `from` stays unchanged.
    if (n == SOCKET_ERROR)
        return -1;
    from.address = ntohl(a.sin_addr.s_addr);
    from.port = ntohs(a.sin_port);
    return n;
}

void CSimUdpSocket::SendTo(const std::uint8_t* data, std::size_t length, const UdpPeer& to)
{
    const sockaddr_in a = AddressOf(to);
    ::sendto(AsSocket(m_socket), reinterpret_cast<const char*>(data), static_cast<int>(length), 0,
             reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

}  // namespace sim
