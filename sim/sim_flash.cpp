#include "image/hex_record.h"
#include "platform/file_open.h"
#include "protocol/crc16_erased.h"
#include "protocol/frame_codec.h"
#include "sim/sim_device.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace sim {

void CSimFlash::Erase()
{
    m_pages.clear();
    m_written.clear();
}

void CSimFlash::Write(std::uint32_t address, const std::uint8_t* data, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint32_t a = address + static_cast<std::uint32_t>(i);  // wraps like the device's address bus
        const std::uint32_t page = a / kPageSize;
        auto& bytes = m_pages[page];
        auto& mask = m_written[page];
        if (bytes.empty()) {
            bytes.assign(kPageSize, 0xFF);
            mask.assign(kPageSize, false);
        }
        bytes[a % kPageSize] = data[i];
        mask[a % kPageSize] = true;
    }
}

std::uint8_t CSimFlash::Read(std::uint32_t address) const
{
    const auto it = m_pages.find(address / kPageSize);
    return it == m_pages.end() ? 0xFF : it->second[address % kPageSize];
}

namespace {

constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;

}  // namespace

std::uint16_t CSimFlash::Crc(std::uint32_t start, std::uint32_t length, std::uint16_t init) const
{
    // Written pages are walked byte by byte (their unwritten bytes hold 0xFF);
    // the erased gaps between them are skipped whole. The address wraps from
    // 0xFFFFFFFF to 0 as it does when the device writes.
    std::uint16_t crc = init;
    std::uint32_t address = start;
    std::uint64_t left = length;
    while (left > 0) {
        const std::uint32_t page = address / kPageSize;
        const auto it = m_pages.lower_bound(page);
        if (it != m_pages.end() && it->first == page) {
            const std::uint32_t offset = address % kPageSize;
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kPageSize - offset, left));
            crc = protocol::Crc16Continue(crc, it->second.data() + offset, n);
            address += n;
            left -= n;
            continue;
        }
        // Erased up to the next written page, or up to the end of the address space.
        const std::uint64_t gapEnd = it != m_pages.end() ? std::uint64_t{it->first} * kPageSize : kAddressSpace;
        const std::uint64_t n = std::min<std::uint64_t>(gapEnd - address, left);
        crc = protocol::Crc16ContinueErased(crc, n);
        address = static_cast<std::uint32_t>(address + n);
        left -= n;
    }
    return crc;
}

std::map<std::uint32_t, std::vector<std::uint8_t>> CSimFlash::WrittenRuns() const
{
    std::map<std::uint32_t, std::vector<std::uint8_t>> runs;
    std::vector<std::uint8_t>* current = nullptr;
    std::uint32_t next = 0;
    for (const auto& [page, mask] : m_written) {
        const auto& bytes = m_pages.at(page);
        for (std::uint32_t i = 0; i < kPageSize; ++i) {
            if (!mask[i]) {
                current = nullptr;
                continue;
            }
            const std::uint32_t a = page * kPageSize + i;
            if (!current || a != next)
                current = &runs[a];
            current->push_back(bytes[i]);
            next = a + 1;
        }
    }
    return runs;
}

namespace {

// The dump is written with the loader's record writer: only the device's
// reading of records stays its own (sim_device.cpp).
void WriteRecord(std::FILE* f, std::uint8_t type, std::uint16_t offset, const std::uint8_t* data, std::size_t n)
{
    std::fputs(hexrecord::RecordText(type, offset, data, n, "\n").c_str(), f);
}

}  // namespace

bool CSimFlash::WriteHexFile(const std::string& path) const
{
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> f(platform::OpenForWriting(path));
    if (!f)
        return false;
    std::uint32_t upper = 0xFFFFFFFF;
    for (const auto& [start, bytes] : WrittenRuns()) {
        std::size_t i = 0;
        while (i < bytes.size()) {
            const std::uint32_t a = start + static_cast<std::uint32_t>(i);
            if ((a >> 16) != upper) {
                upper = a >> 16;
                const std::uint8_t ext[2] = {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)};
                WriteRecord(f.get(), 0x04, 0, ext, 2);
            }
            // Up to 32 bytes, never across a 64 KiB boundary.
            std::size_t n = std::min<std::size_t>(32, bytes.size() - i);
            n = std::min<std::size_t>(n, 0x10000 - (a & 0xFFFF));
            WriteRecord(f.get(), 0x00, static_cast<std::uint16_t>(a & 0xFFFF), bytes.data() + i, n);
            i += n;
        }
    }
    WriteRecord(f.get(), 0x01, 0, nullptr, 0);
    return std::fflush(f.get()) == 0 && !std::ferror(f.get());
}

}  // namespace sim
