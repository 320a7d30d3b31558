// Windows has no pseudo-terminals: the simulated serial device there is a
// COM port (vexlo-sim --serial COMn, with a null-modem cable or a virtual
// COM-port pair).
#include "sim/sim_pty_server.h"

namespace sim {

void CSimPtyServer::SetPacing(bool paceLine, const DeviceTime& deviceTime)
{
    m_paceLine = paceLine;
    m_deviceTime = deviceTime;
    m_paced = paceLine || deviceTime.Any();
}

bool CSimPtyServer::Start(std::string& error)
{
    error = "pseudo-terminals (--pty) are a Linux feature; on Windows serve a COM port with --serial COMn "
            "(a null-modem cable or a virtual COM-port pair) or use --udp";
    return false;
}

void CSimPtyServer::Stop() {}

WireStats CSimPtyServer::Stats() const
{
    std::lock_guard<std::mutex> lock(m_ledgerMutex);
    return m_ledger.Stats();
}

}  // namespace sim
