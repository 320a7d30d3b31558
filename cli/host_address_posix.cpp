/*
 * Turns text into IPv4 addresses and back with the system's calls, keeping the addresses in
 * network byte order throughout.
 */
#include "cli/host_address.h"

#include <arpa/inet.h>
#include <netdb.h>

bool ResolveIpv4(const std::string& host, std::uint32_t& address)
{
    in_addr a{};
    // A dotted address is taken as it stands, without a resolver lookup.
    if (::inet_pton(AF_INET, host.c_str(), &a) == 1) {
        address = a.s_addr;
        return true;
    }
    addrinfo hints{};
    // Asking for AF_INET alone is what makes the cast of ai_addr to sockaddr_in below correct.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result)
        return false;
    address = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(result);
    return true;
}

bool IsIpv6Address(const std::string& text)
{
    in6_addr a{};
    return ::inet_pton(AF_INET6, text.c_str(), &a) == 1;
}

std::string Ipv4Text(std::uint32_t address)
{
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = address;
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}
