// The simulated device on a real serial port, so that a technician can try
// the loader through a null-modem cable or a virtual COM-port pair: a tty
// device in raw 8N1 on Linux, a COM port through the communications API on
// Windows (the loader's own serial link, links/serial_link.h, on the other
// end of the cable). It keeps a ledger of what crossed the line, each byte
// booked at the port's rate.
#pragma once
#include "links/serial_link.h"
#include "sim/sim_device.h"
#include "sim/wire_ledger.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace sim {

class CSimSerialServer {
public:
    explicit CSimSerialServer(CSimDevice& device) : m_device(device) {}
    ~CSimSerialServer() { Stop(); }
    // Opens the port ("/dev/ttyUSB0", "COM7", "\\.\COM12") at this rate,
    // held exclusively, and starts serving. False with a reason in `error`.
    bool Start(const std::string& port, std::uint32_t baud, std::string& error);
    void Stop();
    WireStats Stats() const;

private:
    void Run();
    CSimDevice& m_device;
    CSerialLink m_port;
    std::int64_t m_byteNs = 0;
    mutable std::mutex m_ledgerMutex;
    CWireLedger m_ledger;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace sim
