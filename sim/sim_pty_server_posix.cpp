#include "sim/sim_pty_server.h"

#include "sim/wire_model.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sched.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace sim {
namespace {

constexpr int kPollMs = 2;

// The rate set on a terminal (the loader sets it on its side of a
// pseudo-terminal); 0 when it is not one of the standard rates.
std::uint32_t TerminalBaud(int fd)
{
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        return 0;
    struct Rate {
        speed_t speed;
        std::uint32_t baud;
    };
    static constexpr Rate kRates[] = {
        {B1200, 1200},       {B2400, 2400},       {B4800, 4800},       {B9600, 9600},
        {B19200, 19200},     {B38400, 38400},     {B57600, 57600},     {B115200, 115200},
        {B230400, 230400},   {B460800, 460800},   {B500000, 500000},   {B921600, 921600},
        {B1000000, 1000000}, {B2000000, 2000000}, {B3000000, 3000000}, {B4000000, 4000000},
    };
    const speed_t speed = ::cfgetospeed(&t);
    for (const Rate& r : kRates)
        if (r.speed == speed)
            return r.baud;
    return 0;
}

}  // namespace

void CSimPtyServer::SetPacing(bool paceLine, const DeviceTime& deviceTime)
{
    m_paceLine = paceLine;
    m_deviceTime = deviceTime;
    m_paced = paceLine || deviceTime.Any();
}

WireStats CSimPtyServer::Stats() const
{
    std::lock_guard<std::mutex> lock(m_ledgerMutex);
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
    const char* name = ::ttyname(slave);
    m_slavePath = name ? name : "";
    m_master = master;
    m_slaveKeep = slave;
    m_stop = false;
    if (m_paced) {
        m_pacer = std::make_unique<CSerialPacer>(m_device, m_deviceTime);
        m_thread = std::thread(&CSimPtyServer::RunPaced, this);
    } else {
        m_thread = std::thread(&CSimPtyServer::Run, this);
    }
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
                m_device.Receive(buffer, static_cast<std::size_t>(n));
            }
        }
        for (const auto& piece : m_device.TakeOutput()) {
            WriteAll(piece.data(), piece.size());
            std::lock_guard<std::mutex> lock(m_ledgerMutex);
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
    const sched_param priority{10};
    ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &priority);
    std::uint8_t buffer[4096];
    std::vector<std::uint8_t> out;
    while (!m_stop) {
        std::int64_t waitNs = std::int64_t{kPollMs} * 1'000'000;
        {
            std::lock_guard<std::mutex> lock(m_ledgerMutex);
            const std::int64_t next = m_pacer->NextDueNs();
            if (next >= 0)
                waitNs = std::clamp<std::int64_t>(next - NowNs(), 0, waitNs);
        }
        const timespec wait{static_cast<time_t>(waitNs / 1'000'000'000), static_cast<long>(waitNs % 1'000'000'000)};
        pollfd p{m_master, POLLIN, 0};
        const bool readable = ::ppoll(&p, 1, &wait, nullptr) > 0 && (p.revents & POLLIN);
        const ssize_t n = readable ? ::read(m_master, buffer, sizeof buffer) : 0;
        if (readable && n <= 0)
            ::usleep(1000);  // a line in error: no busy loop
        out.clear();
        {
            std::lock_guard<std::mutex> lock(m_ledgerMutex);
            if (n > 0) {
                // The loader may change its rate at any time; a burst goes at the rate set now.
                m_pacer->SetByteNs(m_paceLine ? SerialByteNs(TerminalBaud(m_master)) : 0);
                m_pacer->FromLoader(NowNs(), buffer, static_cast<std::size_t>(n));
            }
            m_pacer->Advance(NowNs(), out);
        }
        if (!out.empty())
            WriteAll(out.data(), out.size());
    }
}

}  // namespace sim
