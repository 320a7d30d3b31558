// The bytes an image puts in the device's flash, by address: kept in pages
// as records add them (a byte written twice holds the later write, as on
// the device), with every byte no record writes erased (0xFF). Gives the
// CRC-16 over any range of them in time that grows with the pages written,
// not with the range: a range of 4 GiB costs what its written pages cost.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

class CFlashBytes {
public:
    // `length` bytes at `address`; address + length must not pass 4 GiB.
    void Write(std::uint32_t address, const std::uint8_t* data, std::size_t length);
    // Continues `crc` (the register of protocol::Crc16Continue) over the
    // bytes of [start, start + length); start + length must not pass 4 GiB.
    std::uint16_t Crc(std::uint16_t crc, std::uint32_t start, std::uint64_t length) const;

private:
    static constexpr std::uint32_t kPageSize = 4096;
    std::map<std::uint32_t, std::vector<std::uint8_t>> m_pages;  // page index -> bytes
};
