// Where the device puts the data of the records it is sent: type 02 and 04
// records set the address base (segment times 16, upper half), each data
// record's offset is added to it, and addresses wrap at 4 GiB as the
// device's do. Shared by everything that reckons with the image's bytes
// as they will lie in flash.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace protocol {

class CDeviceAddressing {
public:
    // One record's bytes: byte count, offset (high byte first), type, data,
    // checksum. A data record's bytes are handed to `write(address, data,
    // count)`, in two pieces where they run across the 4 GiB wrap.
    template <typename Write>
    void Apply(const std::uint8_t* r, std::size_t n, Write&& write)
    {
        if (n < 5)
            return;
        const std::size_t count = std::min<std::size_t>(r[0], n - 5);
        const std::uint8_t* data = r + 4;
        switch (r[3]) {
        case 0x00: {
            constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;
            const std::uint64_t start =
                (std::uint64_t{m_base} + static_cast<std::uint16_t>((r[1] << 8) | r[2])) % kAddressSpace;
            const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(count, kAddressSpace - start));
            if (first > 0)
                write(static_cast<std::uint32_t>(start), data, first);
            if (first < count)
                write(std::uint32_t{0}, data + first, count - first);
            break;
        }
        case 0x02:
            if (count >= 2)
                m_base = static_cast<std::uint32_t>((data[0] << 8) | data[1]) << 4;
            break;
        case 0x04:
            if (count >= 2)
                m_base = static_cast<std::uint32_t>((data[0] << 8) | data[1]) << 16;
            break;
        default:
            break;
        }
    }

private:
    std::uint32_t m_base = 0;
};

}  // namespace protocol
