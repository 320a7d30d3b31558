// The UDP link on Winsock, against real sockets on 127.0.0.1 under Wine:
// the device's address only, the 10 ms receive wait, and a device that does
// not listen yet (being reset into its bootloader) costing nothing.
#include "links/udp_link.h"
#include "platform/sockets.h"

#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A peer socket bound to 127.0.0.x on a given port (0: any).
class Peer {
public:
    explicit Peer(std::uint16_t port = 0, const char* address = "127.0.0.1")
    {
        EXPECT_TRUE(platform::StartSockets());
        m_socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &at.sin_addr);
        m_bound = ::bind(m_socket, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
        int length = sizeof at;
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&at), &length);
        m_port = ntohs(at.sin_port);
        const DWORD timeout = 2000;
        ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    }
    ~Peer() { ::closesocket(m_socket); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool Bound() const { return m_bound; }
    std::uint16_t Port() const { return m_port; }

    // Waits for one datagram and keeps its sender.
    std::vector<std::uint8_t> Receive()
    {
        std::vector<std::uint8_t> bytes(2048);
        int length = sizeof m_from;
        const int n = ::recvfrom(m_socket, reinterpret_cast<char*>(bytes.data()), static_cast<int>(bytes.size()), 0,
                                 reinterpret_cast<sockaddr*>(&m_from), &length);
        bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return bytes;
    }
    // To the sender of the last datagram received.
    void Reply(const std::vector<std::uint8_t>& bytes) { SendTo(m_from, bytes); }
    void SendTo(const sockaddr_in& to, const std::vector<std::uint8_t>& bytes)
    {
        ::sendto(m_socket, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 0,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    const sockaddr_in& LastSender() const { return m_from; }

private:
    SOCKET m_socket;
    bool m_bound = false;
    std::uint16_t m_port = 0;
    sockaddr_in m_from{};
};

std::uint32_t Loopback() { return htonl(INADDR_LOOPBACK); }

// Reads until a datagram comes or `limit` passes.
std::uint16_t ReadWithin(CUdpLink& link, std::uint8_t* buffer, int size, std::chrono::milliseconds limit)
{
    const auto end = Clock::now() + limit;
    while (Clock::now() < end)
        if (const std::uint16_t n = link.Read(buffer, size))
            return n;
    return 0;
}

// A port nobody listens on at the moment.
std::uint16_t FreePort()
{
    Peer probe;
    return probe.Port();
}

TEST(UdpLinkWin32Test, FrameGoesOutAsOneDatagramAndTheAnswerComesBack)
{
    Peer device;
    CUdpLink link;
    ASSERT_TRUE(link.Open(device.Port(), Loopback()));
    const std::vector<std::uint8_t> frame{0x55, 0x01, 0x02, 0x03, 0x04};
    ASSERT_EQ(link.Write(frame.data(), static_cast<int>(frame.size())), 5);
    EXPECT_EQ(device.Receive(), frame);
    device.Reply({0x55, 0x01, 0x99, 0x04});
    std::uint8_t buffer[245];
    ASSERT_EQ(ReadWithin(link, buffer, sizeof buffer, std::chrono::seconds(2)), 4);
    EXPECT_EQ(buffer[2], 0x99);
}

TEST(UdpLinkWin32Test, ReadWaitsAboutTenMilliseconds)
{
    Peer device;
    CUdpLink link;
    ASSERT_TRUE(link.Open(device.Port(), Loopback()));
    std::uint8_t buffer[245];
    EXPECT_EQ(link.Read(buffer, sizeof buffer), 0) << "nothing sent yet: no local port, no datagram";
    const std::uint8_t byte = 1;
    link.Write(&byte, 1);
    const auto start = Clock::now();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(link.Read(buffer, sizeof buffer), 0);
    const auto each = (Clock::now() - start) / 20;
    EXPECT_GE(each, std::chrono::milliseconds(5));
    EXPECT_LT(each, std::chrono::milliseconds(100));
}

TEST(UdpLinkWin32Test, DeviceThatListensOnlyLaterIsStillReached)
{
    // The device is being reset into its bootloader: the first requests go
    // to a port nobody listens on, which Windows reports on the next
    // receive (WSAECONNRESET, or WSAECONNREFUSED under Wine).
    const std::uint16_t port = FreePort();
    CUdpLink link;
    ASSERT_TRUE(link.Open(port, Loopback()));
    std::uint8_t buffer[245];
    const std::uint8_t request[] = {0x55, 0x01, 0x04};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(link.Write(request, sizeof request), 3);
        EXPECT_EQ(ReadWithin(link, buffer, sizeof buffer, std::chrono::milliseconds(50)), 0);
        EXPECT_TRUE(link.IsOpen());
    }
    Peer device(port);
    ASSERT_TRUE(device.Bound());
    EXPECT_EQ(link.Write(request, sizeof request), 3);
    ASSERT_EQ(device.Receive().size(), 3u);
    device.Reply({0x55, 0x01, 0x04});
    EXPECT_EQ(ReadWithin(link, buffer, sizeof buffer, std::chrono::seconds(2)), 3);
}

TEST(UdpLinkWin32Test, DatagramFromAnotherAddressIsDropped)
{
    Peer device;
    Peer stranger(0, "127.0.0.2");
    if (!stranger.Bound())
        GTEST_SKIP() << "127.0.0.2 cannot be bound here";
    {
        // Wine 8 reports every loopback sender as 127.0.0.1: there the
        // filter cannot be seen from a test (it is on a real PC).
        Peer probe;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(probe.Port());
        to.sin_addr.s_addr = Loopback();
        stranger.SendTo(to, {0x01});
        probe.Receive();
        if (probe.LastSender().sin_addr.s_addr == Loopback())
            GTEST_SKIP() << "this system reports a datagram from 127.0.0.2 as coming from 127.0.0.1";
    }
    CUdpLink link;
    ASSERT_TRUE(link.Open(device.Port(), Loopback()));
    const std::uint8_t request[] = {0x55};
    link.Write(request, 1);
    device.Receive();
    stranger.SendTo(device.LastSender(), {0xAA, 0xBB});
    std::uint8_t buffer[245];
    EXPECT_EQ(ReadWithin(link, buffer, sizeof buffer, std::chrono::milliseconds(200)), 0);
    device.Reply({0xCC});
    ASSERT_EQ(ReadWithin(link, buffer, sizeof buffer, std::chrono::seconds(2)), 1);
    EXPECT_EQ(buffer[0], 0xCC);
}

TEST(UdpLinkWin32Test, OversizedDatagramIsLostAndTheNextOneIsTaken)
{
    Peer device;
    CUdpLink link;
    ASSERT_TRUE(link.Open(device.Port(), Loopback()));
    const std::uint8_t request[] = {0x55};
    link.Write(request, 1);
    device.Receive();
    device.Reply(std::vector<std::uint8_t>(300, 0x11));
    device.Reply(std::vector<std::uint8_t>(20, 0x22));
    std::uint8_t buffer[245];
    ASSERT_EQ(ReadWithin(link, buffer, sizeof buffer, std::chrono::seconds(2)), 20);
    EXPECT_EQ(buffer[0], 0x22);
}

TEST(UdpLinkWin32Test, DiscardInputDropsWhatWaitsWithoutWaiting)
{
    Peer device;
    CUdpLink link;
    ASSERT_TRUE(link.Open(device.Port(), Loopback()));
    const std::uint8_t request[] = {0x55};
    link.Write(request, 1);
    device.Receive();
    for (int i = 0; i < 10; ++i)
        device.Reply({static_cast<std::uint8_t>(i)});
    device.Reply(std::vector<std::uint8_t>(400, 0x33));
    Sleep(100);
    // Each drop is a round trip through Wine's server: generous on a busy
    // machine, but far below the time-out a waiting read would add.
    const auto start = Clock::now();
    link.DiscardInput();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    std::uint8_t buffer[245];
    EXPECT_EQ(link.Read(buffer, sizeof buffer), 0);
    device.Reply({0x44});
    ASSERT_EQ(ReadWithin(link, buffer, sizeof buffer, std::chrono::seconds(2)), 1);
    EXPECT_EQ(buffer[0], 0x44);
}

TEST(UdpLinkWin32Test, CloseTwiceAndReopen)
{
    Peer device;
    CUdpLink link;
    ASSERT_TRUE(link.Open(device.Port(), Loopback()));
    link.Close();
    EXPECT_FALSE(link.IsOpen());
    link.Close();
    std::uint8_t buffer[8];
    EXPECT_EQ(link.Read(buffer, sizeof buffer), 0);
    EXPECT_EQ(link.Write(buffer, 1), -1);
    ASSERT_TRUE(link.Open(device.Port(), Loopback()));
    EXPECT_EQ(link.Write(buffer, 1), 1);
    EXPECT_EQ(device.Receive().size(), 1u);
}

}  // namespace
