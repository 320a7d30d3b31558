/*
 * Answers datagrams on a thread of its own, which runs from construction to destruction. Each pass
 * sends the delayed datagrams that are due, then takes in at most one new datagram, lets the
 * responder answer it and records it. One mutex guards the responder and the record, the other the
 * delayed datagrams and the last sender. The responder runs with the first one held, so it may
 * call SendLater or SendNow, but SetResponder or Received would deadlock.
 */
#include "tests/core/udp_peer.h"

#include "tests/core/frame_check.h"


namespace vexlo_test {

UdpPeer::UdpPeer()
{
    // Started in the body, when every member the loop uses has been constructed.
    m_thread = std::thread(&UdpPeer::Run, this);
}

UdpPeer::~UdpPeer()
{
    // Must come before the join, which would otherwise wait for ever.
    m_stop = true;
    m_thread.join();
}

std::uint32_t UdpPeer::Address()
{
    return LoopbackSocket::Address();
}

void UdpPeer::SetResponder(Responder responder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_responder = std::move(responder);
}

std::vector<UdpPeer::Datagram> UdpPeer::Received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

std::size_t UdpPeer::ReceivedCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received.size();
}

bool UdpPeer::WaitForCount(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Counts from construction, not from this call, so it returns at once when enough have already
    // come.
    return m_arrived.wait_for(lock, timeout, [&] { return m_received.size() >= count; });
}

UdpPeer::Responder UdpPeer::EchoCommand(const Bytes& payload)
{
    return [payload](const Datagram& d) -> std::vector<Bytes> {
        // A datagram that is no good frame gets no answer.
        if (!d.body)
            return {};
        return {MakeFrame(d.body->at(0), payload)};
    };
}

void UdpPeer::SendLater(const Bytes& bytes, std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(m_laterMutex);
    m_later.push_back({std::chrono::steady_clock::now() + delay, bytes});
}

void UdpPeer::SendNow(const Bytes& bytes)
{
    // Goes to the sender of the latest datagram, so one must have come in first.
    std::lock_guard<std::mutex> lock(m_laterMutex);
    m_socket.SendTo(bytes.data(), bytes.size(), m_lastFrom);
}

void UdpPeer::SendDue()
{
    std::lock_guard<std::mutex> lock(m_laterMutex);
    const auto now = std::chrono::steady_clock::now();
    for (auto it = m_later.begin(); it != m_later.end();) {
        // Delays differ, so a later entry may be due before this one: the scan goes on to the end.
        if (it->due > now) {
            ++it;
            continue;
        }
        m_socket.SendTo(it->bytes.data(), it->bytes.size(), m_lastFrom);
        it = m_later.erase(it);
    }
}

void UdpPeer::Run()
{
    std::uint8_t buffer[65536];
    while (!m_stop) {
        SendDue();
        if (!m_socket.WaitReadable(1))
            continue;
        LoopbackSocket::Sender from;
        const long n = m_socket.ReceiveFrom(buffer, sizeof buffer, from);
        if (n < 0)
            continue;
        {
            // Noted before the responder runs, so that what it sends through SendNow goes to this
            // sender.
            std::lock_guard<std::mutex> lock(m_laterMutex);
            m_lastFrom = from;
        }
        Datagram d;
        d.at = std::chrono::steady_clock::now();
        d.bytes.assign(buffer, buffer + n);
        d.body = Unframe(d.bytes);
        {
            // The answers leave and the arrival is published under one lock:
            // a test that saw the request may rely on its answer being on its
            // way, and one that got the answer sees the request counted.
            std::lock_guard<std::mutex> lock(m_mutex);
            std::vector<Bytes> answers;
            if (m_responder)
                answers = m_responder(d);
            for (const Bytes& a : answers)
                m_socket.SendTo(a.data(), a.size(), from);
            m_received.push_back(std::move(d));
        }
        m_arrived.notify_all();
    }
}

}  // namespace vexlo_test
