// The UDP link on Windows Sockets 2.2.
#include "links/udp_link.h"

#include "platform/message_sink.h"
#include "platform/sockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <mswsock.h>

// winsock2.h names the system's closed mark INVALID_SOCKET, as the link
// names its own: here the name is the link's.
#undef INVALID_SOCKET

namespace {

constexpr SOCKET kNoSystemSocket = ~SOCKET(0);

SOCKET AsSocket(std::intptr_t s) { return static_cast<SOCKET>(s); }

}  // namespace

CUdpLink::~CUdpLink()
{
    if (m_socket != INVALID_SOCKET)
        Close();
}

bool CUdpLink::Open(std::uint16_t udpPort, std::uint32_t ipAddress)
{
    if (m_socket != INVALID_SOCKET)
        Close();
    // Winsock is started once for the process (platform/sockets.h), not per
    // Open: a WSACleanup per Close would pull the library from under another
    // device's link in the same process.
    const SOCKET s = platform::StartSockets() ? ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP) : kNoSystemSocket;
    if (s == kNoSystemSocket) {
        platform::ShowMessage("Socket creation failed!", "Socket Error", platform::MessageIcon::Error);
        return false;
    }
    m_socket = static_cast<std::intptr_t>(s);
    // On Windows the receive time-out is a DWORD of milliseconds.
    const DWORD timeout = kReceiveTimeoutMs;
    if (::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout) != 0) {
        platform::ShowMessage("Failed to set the receive time out!", {}, platform::MessageIcon::Error);
        Close();
        return false;
    }
    // Windows reports an ICMP "port unreachable" for an earlier datagram as
    // WSAECONNRESET on the next receive. A device that is being reset into
    // its bootloader does not listen yet for a moment: that is no error of
    // the link. The report is turned off; Read also takes it as "nothing
    // yet", for systems that keep reporting it.
    BOOL report = FALSE;
    DWORD returned = 0;
    ::WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
    m_peerAddress = ipAddress;
    m_peerPort = htons(udpPort);
    return true;
}

void CUdpLink::Close()
{
    if (m_socket == INVALID_SOCKET)
        return;
    ::closesocket(AsSocket(m_socket));
    m_socket = INVALID_SOCKET;
}

std::uint16_t CUdpLink::Read(std::uint8_t* buffer, int size)
{
    if (m_socket == INVALID_SOCKET || size <= 0)
        return 0;
    sockaddr_in from{};
    int fromLength = sizeof from;
    // A datagram longer than size fails with WSAEMSGSIZE and is dropped; the
    // time-out (WSAETIMEDOUT), a reset or refused report of an earlier send
    // (WSAECONNRESET, WSAECONNREFUSED) and a socket that has sent nothing
    // yet (WSAEINVAL) all mean: no datagram now.
    const int n = ::recvfrom(AsSocket(m_socket), reinterpret_cast<char*>(buffer), size, 0,
                             reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n <= 0 || n > size)
        return 0;
    if (fromLength < static_cast<int>(sizeof from) || from.sin_family != AF_INET ||
        from.sin_addr.s_addr != m_peerAddress)
        return 0;
    return static_cast<std::uint16_t>(n);
}

void CUdpLink::DiscardInput()
{
    if (m_socket == INVALID_SOCKET)
        return;
    const SOCKET s = AsSocket(m_socket);
    // Bounded, so a sender that never pauses cannot hold the caller here.
    char scrap[1];
    for (int i = 0; i < kDiscardLimit; ++i) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s, &readable);
        timeval now{0, 0};
        if (::select(0, &readable, nullptr, nullptr, &now) != 1)
            break;
        // A longer datagram fails with WSAEMSGSIZE and is dropped all the same.
        if (::recv(s, scrap, sizeof scrap, 0) < 0) {
            const int error = ::WSAGetLastError();
            if (error != WSAEMSGSIZE && error != WSAECONNRESET && error != WSAECONNREFUSED)
                break;
        }
    }
}

int CUdpLink::Write(const std::uint8_t* data, int length)
{
    if (m_socket == INVALID_SOCKET || length < 0)
        return -1;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = m_peerPort;
    peer.sin_addr.s_addr = m_peerAddress;
    const int n = ::sendto(AsSocket(m_socket), reinterpret_cast<const char*>(data), length, 0,
                           reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    return n == SOCKET_ERROR ? -1 : n;
}
