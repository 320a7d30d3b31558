#include "cli/host_address.h"

#include "platform/sockets.h"
#include "platform/utf8_path.h"

#include <winsock2.h>
#include <ws2tcpip.h>

bool ResolveIpv4(const std::string& host, std::uint32_t& address)
{
    // Winsock resolves nothing before it has been started.
    if (!platform::StartSockets())
        return false;
    in_addr a{};
    if (::inet_pton(AF_INET, host.c_str(), &a) == 1) {
        address = a.s_addr;
        return true;
    }
    // The wide call: a host name may be an international one.
    ADDRINFOW hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    ADDRINFOW* result = nullptr;
    if (::GetAddrInfoW(platform::Utf8ToWide(host).c_str(), nullptr, &hints, &result) != 0 || !result)
        return false;
    address = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
    ::FreeAddrInfoW(result);
    return true;
}

bool IsIpv6Address(const std::string& text)
{
    if (!platform::StartSockets())
        return false;
    in6_addr a{};
    return ::inet_pton(AF_INET6, text.c_str(), &a) == 1;
}

std::string Ipv4Text(std::uint32_t address)
{
    // Four bytes in network order: no library needed.
    const auto* b = reinterpret_cast<const unsigned char*>(&address);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}
