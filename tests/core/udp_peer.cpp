#include "tests/core/udp_peer.h"

#include "tests/core/frame_check.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vexlo_test {

UdpPeer::UdpPeer()
{
    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (m_socket < 0)
        throw std::runtime_error("peer: no socket");
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = 0;
    socklen_t length = sizeof local;
    if (::bind(m_socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        ::close(m_socket);
        throw std::runtime_error("peer: cannot bind 127.0.0.1");
    }
    m_port = ntohs(local.sin_port);
    m_thread = std::thread(&UdpPeer::Run, this);
}

UdpPeer::~UdpPeer()
{
    m_stop = true;
    m_thread.join();
    ::close(m_socket);
}

std::uint32_t UdpPeer::Address()
{
    return htonl(INADDR_LOOPBACK);
}

void UdpPeer::SetResponder(Responder responder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_responder = std::move(responder);
}

std::vector<UdpPeer::Datagram> UdpPeer::Received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

std::size_t UdpPeer::ReceivedCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received.size();
}

bool UdpPeer::WaitForCount(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_arrived.wait_for(lock, timeout, [&] { return m_received.size() >= count; });
}

UdpPeer::Responder UdpPeer::EchoCommand(const Bytes& payload)
{
    return [payload](const Datagram& d) -> std::vector<Bytes> {
        if (!d.body)
            return {};
        return {MakeFrame(d.body->at(0), payload)};
    };
}

void UdpPeer::SendLater(const Bytes& bytes, std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(m_laterMutex);
    m_later.push_back({std::chrono::steady_clock::now() + delay, bytes});
}

void UdpPeer::SendNow(const Bytes& bytes)
{
    std::lock_guard<std::mutex> lock(m_laterMutex);
    if (m_lastFrom.size() == sizeof(sockaddr_in))
        ::sendto(m_socket, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(m_lastFrom.data()),
                 sizeof(sockaddr_in));
}

void UdpPeer::SendDue()
{
    std::lock_guard<std::mutex> lock(m_laterMutex);
    const auto now = std::chrono::steady_clock::now();
    for (auto it = m_later.begin(); it != m_later.end();) {
        if (it->due > now) {
            ++it;
            continue;
        }
        if (m_lastFrom.size() == sizeof(sockaddr_in))
            ::sendto(m_socket, it->bytes.data(), it->bytes.size(), 0,
                     reinterpret_cast<const sockaddr*>(m_lastFrom.data()), sizeof(sockaddr_in));
        it = m_later.erase(it);
    }
}

void UdpPeer::Run()
{
    std::uint8_t buffer[65536];
    while (!m_stop) {
        SendDue();
        pollfd p{m_socket, POLLIN, 0};
        if (::poll(&p, 1, 1) <= 0)
            continue;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(m_socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                                     &fromLength);
        if (n < 0)
            continue;
        {
            std::lock_guard<std::mutex> lock(m_laterMutex);
            const auto* raw = reinterpret_cast<const std::uint8_t*>(&from);
            m_lastFrom.assign(raw, raw + sizeof from);
        }
        Datagram d;
        d.at = std::chrono::steady_clock::now();
        d.bytes.assign(buffer, buffer + n);
        d.body = Unframe(d.bytes);
        {
            // The answers leave and the arrival is published under one lock:
            // a test that saw the request may rely on its answer being on its
            // way, and one that got the answer sees the request counted.
            std::lock_guard<std::mutex> lock(m_mutex);
            std::vector<Bytes> answers;
            if (m_responder)
                answers = m_responder(d);
            for (const Bytes& a : answers)
                ::sendto(m_socket, a.data(), a.size(), 0, reinterpret_cast<const sockaddr*>(&from), fromLength);
            m_received.push_back(std::move(d));
        }
        m_arrived.notify_all();
    }
}

}  // namespace vexlo_test
