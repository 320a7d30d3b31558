// The simulated device over UDP: answers each loopback sender, to that
// sender, and keeps a ledger of what crossed the socket (sim/wire_ledger.h).
#pragma once
#include "sim/sim_device.h"
#include "sim/udp_socket.h"
#include "sim/wire_ledger.h"

#include <atomic>
#include <cstdint>
#include <mutex>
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
    std::uint16_t Port() const { return m_socket.Port(); }
    // What crossed the socket: frames and datagrams (no wire time: loopback).
    WireStats Stats() const;

private:
    void Run();
    CSimDevice& m_device;
    mutable std::mutex m_ledgerMutex;
    CWireLedger m_ledger;
    CSimUdpSocket m_socket;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace sim
