// Host names and IPv4 addresses for --udp, through the system's resolver
// (BSD sockets on Linux, Winsock on Windows).
#pragma once
#include <cstdint>
#include <string>

// The IPv4 address of a dotted address or host name, in network byte order.
bool ResolveIpv4(const std::string& host, std::uint32_t& address);
// Whether the text is an IPv6 address in the system's notation.
bool IsIpv6Address(const std::string& text);
// "127.0.0.1" for an address in network byte order.
std::string Ipv4Text(std::uint32_t address);
