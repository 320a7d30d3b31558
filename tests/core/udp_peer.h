// A small device stand-in on a real UDP socket at 127.0.0.1 (port chosen by
// the system): it records every datagram it receives with its arrival time
// and answers through a responder the test sets.
#pragma once
#include "tests/core/hex_writer.h"
#include "tests/core/loopback_socket.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vexlo_test {

class UdpPeer {
public:
    struct Datagram {
        Bytes bytes;
        std::optional<Bytes> body;  // the frame's body when the datagram is one whole frame
        std::chrono::steady_clock::time_point at;
    };
    // Given a received datagram, returns the datagrams to send back (none
    // for a silent peer).
    using Responder = std::function<std::vector<Bytes>(const Datagram&)>;

    UdpPeer();
    ~UdpPeer();
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    std::uint16_t Port() const { return m_socket.Port(); }  // host byte order
    static std::uint32_t Address();                         // 127.0.0.1, network byte order

    void SetResponder(Responder responder);
    std::vector<Datagram> Received() const;
    std::size_t ReceivedCount() const;
    // Waits until at least `count` datagrams have arrived.
    bool WaitForCount(std::size_t count, std::chrono::milliseconds timeout) const;

    // A responder that answers every whole frame with one frame: the same
    // command byte and `payload`.
    static Responder EchoCommand(const Bytes& payload = {});

    // Sends `bytes` to the sender of the datagram being answered, `delay`
    // from now: a late answer. For use inside a responder.
    void SendLater(const Bytes& bytes, std::chrono::milliseconds delay);
    // Sends `bytes` to the sender of the last datagram received, now.
    void SendNow(const Bytes& bytes);

private:
    void Run();
    void SendDue();

    struct Later {
        std::chrono::steady_clock::time_point due;
        Bytes bytes;
    };

    LoopbackSocket m_socket;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    Responder m_responder;
    std::vector<Datagram> m_received;
    mutable std::mutex m_laterMutex;  // the delayed answers and where they go
    std::vector<Later> m_later;
    LoopbackSocket::Sender m_lastFrom;  // the last sender
    std::thread m_thread;
};

}  // namespace vexlo_test
