// IPv4 addresses as dotted text: four decimal numbers 0 to 255, read into
// one 32-bit value with the first number in the most significant byte (the
// address in host order).
#pragma once
#include <cstdint>
#include <string_view>

// Exactly four numbers of one to three digits, without a leading zero
// (which some readers take as octal), each at most 255, and nothing else.
bool ParseDottedIpv4(std::string_view text, std::uint32_t& address);
