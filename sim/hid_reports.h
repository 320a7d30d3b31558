// How the simulated bootloader packs its answers into 64-byte HID input
// reports, the same behind the link's seam and on a real USB bus: the
// bytes in order, a frame free to span reports, the unused rest of the
// last report zero.
#pragma once
#include <cstdint>
#include <vector>

namespace sim {

using HidReport = std::vector<std::uint8_t>;

// The input reports that carry `bytes`; none for no bytes.
std::vector<HidReport> AnswerReports(const std::vector<std::uint8_t>& bytes);

}  // namespace sim
