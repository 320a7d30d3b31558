/*
 * Serves the simulated device on a real serial port from one background thread. Start opens the
 * port on the caller's thread and launches Run only once that has worked; Run then passes what it
 * reads to the device and writes back what the device has put out. Bytes in both directions are
 * booked in the ledger, which Stats reads from other threads under the same mutex.
 */
#include "sim/sim_serial_server.h"

#include "platform/message_sink.h"
#include "sim/wire_model.h"

namespace sim {

namespace {

// Takes the serial link's message ("Not able to open com port!") for the
// simulator's own error line, instead of a line of its own on stderr.
class CMessageCatcher final : public platform::IMessageSink {
public:
    // Installs itself as the message sink and keeps the one it replaced, which the destructor puts
    // back. A copy would restore it a second time, hence no copying.
    CMessageCatcher() : m_previous(platform::SetMessageSink(this)) {}
    ~CMessageCatcher() override { platform::SetMessageSink(m_previous); }
    CMessageCatcher(const CMessageCatcher&) = delete;
    CMessageCatcher& operator=(const CMessageCatcher&) = delete;

    void Show(const std::string& text, const std::string&, platform::MessageIcon) override { m_text = text; }
    bool AskYesNo(const std::string&, const std::string&, bool) override { return false; }
    const std::string& Text() const { return m_text; }

private:
    platform::IMessageSink* m_previous;
    std::string m_text;
};

}  // namespace

bool CSimSerialServer::Start(const std::string& port, std::uint32_t baud, std::string& error)
{
    Stop();
    // Refused before the port is touched, though the previous session has already ended by then.
    if (!CSerialLink::IsSupportedBaud(baud)) {
        error = "the serial port cannot run at " + std::to_string(baud) + " baud";
        return false;
    }
    {
        // The inner scope limits the catch to the opening: messages after it reach the previous
        // sink again.
        const CMessageCatcher catcher;
        m_port.SetPortOverride(port, baud);
        m_port.Open(0, 0);
        if (!m_port.IsOpen()) {
            error = port + ": " + (catcher.Text().empty() ? "cannot be opened" : catcher.Text());
            return false;
        }
    }
    // Whatever waited in the port's buffer belongs to no request of ours.
    m_port.DiscardInput();
    m_byteNs = SerialByteNs(baud);
    m_stop = false;
    m_thread = std::thread(&CSimSerialServer::Run, this);
    return true;
}

void CSimSerialServer::Stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    m_port.Close();
}

void CSimSerialServer::Run()
{
    std::uint8_t buffer[4096];
    while (!m_stop) {
        // Waits up to 5 ms for the first byte.
        const std::uint16_t n = m_port.Read(buffer, sizeof buffer);
        if (n > 0) {
            {
                std::lock_guard<std::mutex> lock(m_ledgerMutex);
                for (std::uint16_t i = 0; i < n; ++i)
                    m_ledger.FromLoader(NowNs(), buffer + i, 1, m_byteNs);
            }
            // Called after the ledger lock is released, so Stats never waits for the device.
            m_device.Receive(buffer, n);
        }
        // Runs on every pass, even when nothing was read, so output that comes later than its
        // request still leaves.
        for (const auto& piece : m_device.TakeOutput()) {
            m_port.Write(piece.data(), static_cast<std::uint32_t>(piece.size()));
            std::lock_guard<std::mutex> lock(m_ledgerMutex);
            for (const std::uint8_t& byte : piece)
                m_ledger.ToLoader(NowNs(), &byte, 1, m_byteNs);
        }
    }
}

WireStats CSimSerialServer::Stats() const
{
    std::lock_guard<std::mutex> lock(m_ledgerMutex);
    return m_ledger.Stats();
}

}  // namespace sim
