/*
 * Exchanges datagrams with one peer over an unconnected IPv4 socket. Open stores the peer's
 * address and port, Write names them on each send, and Read filters senders by address. The socket
 * is never bound explicitly: the first Write makes the system pick its local port, so replies can
 * arrive only after that.
 */
#include "links/udp_link.h"

#include "platform/message_sink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

CUdpLink::~CUdpLink()
{
    if (m_socket != INVALID_SOCKET)
        Close();
}

bool CUdpLink::Open(std::uint16_t udpPort, std::uint32_t ipAddress)
{
    if (m_socket != INVALID_SOCKET)
        Close();
    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (m_socket < 0) {
        m_socket = INVALID_SOCKET;
        platform::ShowMessage("Socket creation failed!", "Socket Error", platform::MessageIcon::Error);
        return false;
    }
    timeval tv{};
    tv.tv_sec = 0;
    // 10 ms becomes 10000 microseconds; tv_usec must stay below one million, so a timeout of a
    // second or more would need tv_sec.
    tv.tv_usec = kReceiveTimeoutMs * 1000;
    if (::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        platform::ShowMessage("Failed to set the receive time out!", {}, platform::MessageIcon::Error);
        Close();
        return false;
    }
    m_peerAddress = ipAddress;
    m_peerPort = htons(udpPort);
    return true;
}

void CUdpLink::Close()
{
    if (m_socket == INVALID_SOCKET)
        return;
    ::close(m_socket);
    // Resetting the mark makes a repeated Close harmless; the descriptor number may by then belong
    // to something else.
    m_socket = INVALID_SOCKET;
}

std::uint16_t CUdpLink::Read(std::uint8_t* buffer, int size)
{
    if (m_socket == INVALID_SOCKET || size <= 0)
        return 0;
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    // MSG_TRUNC makes the result the datagram's real length, so an oversized
    // datagram is seen and dropped rather than taken in part.
    const ssize_t n = ::recvfrom(m_socket, buffer, static_cast<std::size_t>(size), MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n <= 0 || n > size)
        return 0;
    // A stranger's datagram is consumed and ends the call with 0, so 0 does not prove that the
    // full wait passed.
    if (fromLength < static_cast<socklen_t>(sizeof from) || from.sin_family != AF_INET ||
        from.sin_addr.s_addr != m_peerAddress)
        return 0;
    return static_cast<std::uint16_t>(n);
}

void CUdpLink::DiscardInput()
{
    if (m_socket == INVALID_SOCKET)
        return;
    // Bounded, so a sender that never pauses cannot hold the caller here.
    std::uint8_t scrap[1];
    // An empty datagram gives 0 and still counts as one dropped, so only a negative result ends
    // the loop. MSG_DONTWAIT overrides the receive timeout.
    for (int i = 0; i < kDiscardLimit; ++i)
        if (::recv(m_socket, scrap, sizeof scrap, MSG_DONTWAIT | MSG_TRUNC) < 0)
            break;
}

int CUdpLink::Write(const std::uint8_t* data, int length)
{
    if (m_socket == INVALID_SOCKET || length < 0)
        return -1;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = m_peerPort;
    peer.sin_addr.s_addr = m_peerAddress;
    const ssize_t n = ::sendto(m_socket, data, static_cast<std::size_t>(length), 0,
                               reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    return n < 0 ? -1 : static_cast<int>(n);
}
