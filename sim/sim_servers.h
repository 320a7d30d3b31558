// Transports for the simulated device: a UDP server (answers each loopback
// sender, to that sender) and a pseudo-terminal server (serves the master
// side; the loader opens the slave path like a serial port). Both keep a
// ledger of what crossed them (sim/wire_ledger.h); the pseudo-terminal can
// pace its bytes like a serial line at the rate the loader set.
#pragma once
#include "sim/serial_pacer.h"
#include "sim/sim_device.h"
#include "sim/wire_ledger.h"

#include <atomic>
#include <cstdint>
#include <memory>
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
    std::uint16_t Port() const { return m_port; }
    // What crossed the socket: frames and datagrams (no wire time: loopback).
    WireStats Stats() const;

private:
    void Run();
    CSimDevice& m_device;
    mutable std::mutex m_ledgerMutex;
    CWireLedger m_ledger;
    int m_socket = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class CSimPtyServer {
public:
    explicit CSimPtyServer(CSimDevice& device) : m_device(device) {}
    ~CSimPtyServer() { Stop(); }
    // Before Start: time the line (10 bit times per byte at the rate the
    // loader sets on its side, each direction on its own) and give the
    // device its own time. Without it bytes pass at once, as they always have.
    void SetPacing(bool paceLine, const DeviceTime& deviceTime);
    bool Start(std::string& error);
    void Stop();
    // The path the loader opens, such as /dev/pts/3.
    const std::string& SlavePath() const { return m_slavePath; }
    // What crossed the line and its wire bound.
    WireStats Stats() const;

private:
    void Run();
    void RunPaced();
    void WriteAll(const std::uint8_t* data, std::size_t length);
    CSimDevice& m_device;
    bool m_paced = false;
    bool m_paceLine = false;
    DeviceTime m_deviceTime;
    mutable std::mutex m_ledgerMutex;
    CWireLedger m_ledger;                   // unpaced: what crossed the line
    std::unique_ptr<CSerialPacer> m_pacer;  // paced: its own ledger
    int m_master = -1;
    int m_slaveKeep = -1;  // held open so the master never sees a hang-up between sessions
    std::string m_slavePath;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace sim
