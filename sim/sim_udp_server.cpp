/*
 * Serves the simulated device over UDP through the portable socket class. Run, on its own thread,
 * takes datagrams from loopback senders, feeds them to the device and sends its output to the
 * latest such sender. Stop joins that thread before it closes the socket.
 */
#include "sim/sim_udp_server.h"

#include "sim/wire_model.h"

namespace sim {

namespace {

constexpr int kPollMs = 2;

}  // namespace

bool CSimUdpServer::Start(const std::string& host, std::uint16_t port, std::string& error)
{
    Stop();
    // Bind fills in the error itself; on failure no thread is started.
    if (!m_socket.Bind(host, port, error))
        return false;
    m_stop = false;
    m_thread = std::thread(&CSimUdpServer::Run, this);
    return true;
}

void CSimUdpServer::Stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    m_socket.Close();
}

void CSimUdpServer::Run()
{
    UdpPeer peer;
    bool havePeer = false;
    std::uint8_t datagram[65536];
    while (!m_stop) {
        if (m_socket.WaitReadable(kPollMs)) {
            UdpPeer from;
            const int n = m_socket.ReceiveFrom(datagram, sizeof datagram, from);
            // A refused sender leaves peer as it was, so it can't draw answers to itself.
            if (n > 0 && from.IsLoopback()) {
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
            if (!havePeer)
                continue;
            m_socket.SendTo(piece.data(), piece.size(), peer);
            std::lock_guard<std::mutex> lock(m_ledgerMutex);
            m_ledger.ToLoader(NowNs(), piece.data(), piece.size(), 0);
        }
    }
}

// Start doesn't reset the ledger, so the figures add up over sessions.
WireStats CSimUdpServer::Stats() const
{
    std::lock_guard<std::mutex> lock(m_ledgerMutex);
    return m_ledger.Stats();
}

}  // namespace sim
