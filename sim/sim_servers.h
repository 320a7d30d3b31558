// Transports for the simulated device: a UDP server (answers each loopback
// sender, to that sender) and a pseudo-terminal server (serves the master
// side; the loader opens the slave path like a serial port).
#pragma once
#include "sim/sim_device.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace sim {

class CSimUdpServer {
public:
    explicit CSimUdpServer(CSimDevice& device) : m_device(device) {}
    ~CSimUdpServer() { Stop(); }
    // Binds host:port (port 0 picks a free one) and starts serving.
    // False with a reason in `error` when the socket can't be bound.
    bool Start(const std::string& host, std::uint16_t port, std::string& error);
    void Stop();
    std::uint16_t Port() const { return m_port; }

private:
    void Run();
    CSimDevice& m_device;
    int m_socket = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class CSimPtyServer {
public:
    explicit CSimPtyServer(CSimDevice& device) : m_device(device) {}
    ~CSimPtyServer() { Stop(); }
    bool Start(std::string& error);
    void Stop();
    // The path the loader opens, such as /dev/pts/3.
    const std::string& SlavePath() const { return m_slavePath; }

private:
    void Run();
    CSimDevice& m_device;
    int m_master = -1;
    int m_slaveKeep = -1;  // held open so the master never sees a hang-up between sessions
    std::string m_slavePath;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace sim
