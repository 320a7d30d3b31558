#include "sim/sim_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {
namespace {

constexpr int kPollMs = 2;

bool IsLoopback(const sockaddr_in& a)
{
    return (ntohl(a.sin_addr.s_addr) >> 24) == 127;
}

}  // namespace

bool CSimUdpServer::Start(const std::string& host, std::uint16_t port, std::string& error)
{
    Stop();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        error = "not an IPv4 address: " + host;
        return false;
    }
    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (m_socket < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = "cannot bind " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(m_socket);
        m_socket = -1;
        return false;
    }
    socklen_t length = sizeof address;
    ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_stop = false;
    m_thread = std::thread(&CSimUdpServer::Run, this);
    return true;
}

void CSimUdpServer::Stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
}

void CSimUdpServer::Run()
{
    sockaddr_in peer{};
    bool havePeer = false;
    std::uint8_t datagram[65536];
    while (!m_stop) {
        pollfd p{m_socket, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) > 0 && (p.revents & POLLIN)) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = ::recvfrom(m_socket, datagram, sizeof datagram, 0,
                                         reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n > 0 && IsLoopback(from)) {
                peer = from;
                havePeer = true;
                m_device.Receive(datagram, static_cast<std::size_t>(n));
            }
        }
        for (const auto& piece : m_device.TakeOutput()) {
            if (havePeer)
                ::sendto(m_socket, piece.data(), piece.size(), 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
        }
    }
}

bool CSimPtyServer::Start(std::string& error)
{
    Stop();
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        error = std::string("openpty: ") + std::strerror(errno);
        return false;
    }
    // Raw from the start: no echo of answers before the loader sets its mode.
    termios t{};
    if (::tcgetattr(slave, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    const char* name = ::ttyname(slave);
    m_slavePath = name ? name : "";
    m_master = master;
    m_slaveKeep = slave;
    m_stop = false;
    m_thread = std::thread(&CSimPtyServer::Run, this);
    return true;
}

void CSimPtyServer::Stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_master >= 0)
        ::close(m_master);
    if (m_slaveKeep >= 0)
        ::close(m_slaveKeep);
    m_master = -1;
    m_slaveKeep = -1;
}

void CSimPtyServer::Run()
{
    std::uint8_t buffer[4096];
    while (!m_stop) {
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) > 0 && (p.revents & POLLIN)) {
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n > 0)
                m_device.Receive(buffer, static_cast<std::size_t>(n));
        }
        for (const auto& piece : m_device.TakeOutput()) {
            std::size_t done = 0;
            while (done < piece.size()) {
                const ssize_t w = ::write(m_master, piece.data() + done, piece.size() - done);
                if (w < 0 && errno != EINTR && errno != EAGAIN)
                    break;
                if (w > 0)
                    done += static_cast<std::size_t>(w);
            }
        }
    }
}

}  // namespace sim
