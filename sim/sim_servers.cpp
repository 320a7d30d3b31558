/*
 * Serves the simulated device over UDP and over a pseudo-terminal on Linux. Each server runs one
 * thread that waits briefly for input, feeds the device and sends out what it answers. The
 * pseudo-terminal has two such loops: Run passes bytes at once, while RunPaced leaves their timing
 * to a pacer. Start ends any earlier session before it sets up a new one, and Stop joins the
 * thread before closing the descriptors it uses. Traffic counts are shared with Stats under
 * m_ledgerMutex.
 */
#include "sim/sim_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace sim {
namespace {

// Longest single wait for input, in milliseconds. It bounds how late an idle loop notices m_stop
// or device output that no input triggered.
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
    // Takes dotted IPv4 only and looks nothing up: "localhost" is refused here.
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
        // The text is built before the close, which could overwrite errno.
        error = "cannot bind " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(m_socket);
        // Back to -1, so that a later Stop doesn't close the same number again.
        m_socket = -1;
        return false;
    }
    // With port 0 the system picks the port, so the real one is read back from the socket.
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
    // Larger than any UDP payload over IPv4 (65507 bytes), so no datagram is cut short.
    std::uint8_t datagram[65536];
    while (!m_stop) {
        pollfd p{m_socket, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) > 0 && (p.revents & POLLIN)) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = ::recvfrom(m_socket, datagram, sizeof datagram, 0,
                                         reinterpret_cast<sockaddr*>(&from), &fromLength);
            // Empty datagrams, failed reads and senders outside loopback are dropped here, before
            // they can reach the ledger or change the peer.
            if (n > 0 && IsLoopback(from)) {
                peer = from;
                havePeer = true;
                {
                    std::lock_guard<std::mutex> lock(m_ledgerMutex);
                    m_ledger.FromLoader(NowNs(), datagram, static_cast<std::size_t>(n), 0);
                }
                m_device.Receive(datagram, static_cast<std::size_t>(n));
            }
        }
        for (const auto& piece : m_device.TakeOutput()) {
            // Until a loopback sender has been heard there is no address to answer, so the piece
            // is neither sent nor booked.
            if (!havePeer)
                continue;
            ::sendto(m_socket, piece.data(), piece.size(), 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
            std::lock_guard<std::mutex> lock(m_ledgerMutex);
            m_ledger.ToLoader(NowNs(), piece.data(), piece.size(), 0);
        }
    }
}

WireStats CSimUdpServer::Stats() const
{
    std::lock_guard<std::mutex> lock(m_ledgerMutex);
    return m_ledger.Stats();
}

void CSimPtyServer::SetPacing(bool paceLine, const DeviceTime& deviceTime)
{
    m_paceLine = paceLine;
    m_deviceTime = deviceTime;
    // Either choice alone selects the paced loop. Start reads this flag once to pick its thread
    // function, so a change made later doesn't affect a running session.
    m_paced = paceLine || deviceTime.Any();
}

WireStats CSimPtyServer::Stats() const
{
    std::lock_guard<std::mutex> lock(m_ledgerMutex);
    // In a paced session the pacer keeps the counts and m_ledger is not fed. The pacer outlives
    // Stop, so its figures can still be read afterwards.
    return m_pacer ? m_pacer->Stats() : m_ledger.Stats();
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
    // ttyname returns a pointer to static storage that a later call may overwrite, so the path is
    // copied at once.
    const char* name = ::ttyname(slave);
    m_slavePath = name ? name : "";
    m_master = master;
    m_slaveKeep = slave;
    m_stop = false;
    if (m_paced) {
        // Must exist before the thread starts: RunPaced uses it from its first pass.
        m_pacer = std::make_unique<CSerialPacer>(m_device, m_deviceTime);
        m_thread = std::thread(&CSimPtyServer::RunPaced, this);
    } else {
        m_thread = std::thread(&CSimPtyServer::Run, this);
    }
    return true;
}

// The join comes before the closes because the loop still polls and writes m_master. A descriptor
// closed too early could be reused by another open, and the loop would then work on the wrong
// file.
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

// The kernel may take only part of the data: if 60 of 100 bytes go, the next write starts at
// offset 60 with 40 left. An interrupted or momentarily refused write is tried again; on other
// errors the rest is dropped.
void CSimPtyServer::WriteAll(const std::uint8_t* data, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t w = ::write(m_master, data + done, length - done);
        if (w < 0 && errno != EINTR && errno != EAGAIN)
            break;
        if (w > 0)
            done += static_cast<std::size_t>(w);
    }
}

void CSimPtyServer::Run()
{
    std::uint8_t buffer[4096];
    while (!m_stop) {
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) > 0 && (p.revents & POLLIN)) {
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n > 0) {
                {
                    std::lock_guard<std::mutex> lock(m_ledgerMutex);
                    m_ledger.FromLoader(NowNs(), buffer, static_cast<std::size_t>(n), 0);
                }
                // Outside the lock, so a slow device doesn't hold up Stats.
                m_device.Receive(buffer, static_cast<std::size_t>(n));
            }
        }
        for (const auto& piece : m_device.TakeOutput()) {
            WriteAll(piece.data(), piece.size());
            std::lock_guard<std::mutex> lock(m_ledgerMutex);
            // Booked with a byte time of 0, since this loop doesn't time the line.
            m_ledger.ToLoader(NowNs(), piece.data(), piece.size(), 0);
        }
    }
}

void CSimPtyServer::RunPaced()
{
    // A byte lasts 87 us at 115200 baud: wake when it is due, not up to the
    // default 50 us timer slack later, and ahead of ordinary work on a busy
    // machine where permitted (the line is hardware; its timing must not
    // depend on the load). The loop always blocks in ppoll, so a real-time
    // priority cannot starve the machine.
    ::prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
    // The result of the call is not checked: without the right to real-time scheduling the thread
    // carries on at its normal priority.
    const sched_param priority{10};
    ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &priority);
    std::uint8_t buffer[4096];
    std::vector<std::uint8_t> out;
    while (!m_stop) {
        // Starts from the 2 ms ceiling and shortens it to the next due time. With a byte due in 87
        // us it waits 87,000 ns, with one overdue 0, and with nothing due (a negative answer) the
        // full 2,000,000 ns.
        std::int64_t waitNs = std::int64_t{kPollMs} * 1'000'000;
        {
            std::lock_guard<std::mutex> lock(m_ledgerMutex);
            const std::int64_t next = m_pacer->NextDueNs();
            if (next >= 0)
                waitNs = std::clamp<std::int64_t>(next - NowNs(), 0, waitNs);
        }
        // ppoll takes nanoseconds; poll counts whole milliseconds and couldn't express a wait of
        // 87 us.
        const timespec wait{static_cast<time_t>(waitNs / 1'000'000'000), static_cast<long>(waitNs % 1'000'000'000)};
        pollfd p{m_master, POLLIN, 0};
        const bool readable = ::ppoll(&p, 1, &wait, nullptr) > 0 && (p.revents & POLLIN);
        const ssize_t n = readable ? ::read(m_master, buffer, sizeof buffer) : 0;
        if (readable && n <= 0)
            ::usleep(1000);  // a line in error: no busy loop
        // Emptied on each pass but keeps its storage, so the loop seldom allocates.
        out.clear();
        {
            std::lock_guard<std::mutex> lock(m_ledgerMutex);
            if (n > 0) {
                // The loader may change its rate at any time; a burst goes at the rate set now.
                m_pacer->SetByteNs(m_paceLine ? SerialByteNs(TerminalBaud(m_master)) : 0);
                m_pacer->FromLoader(NowNs(), buffer, static_cast<std::size_t>(n));
            }
            // Called with or without new input, because bytes fall due as time passes. It collects
            // in out what is to be sent now.
            m_pacer->Advance(NowNs(), out);
        }
        // Written after the lock is released, so a write that blocks doesn't block Stats too.
        if (!out.empty())
            WriteAll(out.data(), out.size());
    }
}

}  // namespace sim
