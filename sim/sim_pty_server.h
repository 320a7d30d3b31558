// The simulated device on a pseudo-terminal (Linux): it serves the master
// side, and the loader opens the slave path like a serial port. It keeps a
// ledger of what crossed the line (sim/wire_ledger.h) and can pace its
// bytes like a serial line at the rate the loader set. Windows has no
// pseudo-terminals: there Start says so and fails.
#pragma once
#include "sim/serial_pacer.h"
#include "sim/sim_device.h"
#include "sim/wire_ledger.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace sim {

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
