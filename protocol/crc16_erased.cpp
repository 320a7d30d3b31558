#include "protocol/crc16_erased.h"

#include "protocol/frame_codec.h"

#include <array>

namespace protocol {
namespace {

// Feeding one fixed byte into the CRC register (shifted left, no
// reflection) is an affine map of the 16-bit register over GF(2):
// crc -> L(crc) ^ c. Maps compose, so a run of 2^k erased bytes is one map,
// and a run of any length below 2^33 is at most 33 of them.
struct CrcAffineMap {
    std::uint16_t constant = 0;      // the image of the register 0
    std::uint16_t columns[16] = {};  // L of the register with only bit i set

    std::uint16_t Apply(std::uint16_t crc) const
    {
        std::uint16_t out = constant;
        for (int bit = 0; bit < 16; ++bit)
            if ((crc >> bit) & 1)
                out = static_cast<std::uint16_t>(out ^ columns[bit]);
        return out;
    }

    // This map followed by `next`.
    CrcAffineMap Then(const CrcAffineMap& next) const
    {
        CrcAffineMap both;
        both.constant = next.Apply(constant);
        for (int bit = 0; bit < 16; ++bit)
            both.columns[bit] = static_cast<std::uint16_t>(next.Apply(columns[bit]) ^ next.constant);
        return both;
    }
};

constexpr int kErasedRunPowers = 33;  // runs of 2^0 .. 2^32 bytes

// ErasedRunMaps()[k]: the register after 2^k bytes of 0xFF.
const std::array<CrcAffineMap, kErasedRunPowers>& ErasedRunMaps()
{
    static const std::array<CrcAffineMap, kErasedRunPowers> maps = [] {
        std::array<CrcAffineMap, kErasedRunPowers> m;
        const std::uint8_t erased = 0xFF;
        m[0].constant = Crc16Continue(0, &erased, 1);
        for (int bit = 0; bit < 16; ++bit)
            m[0].columns[bit] = static_cast<std::uint16_t>(
                Crc16Continue(static_cast<std::uint16_t>(1u << bit), &erased, 1) ^ m[0].constant);
        for (int k = 1; k < kErasedRunPowers; ++k)
            m[k] = m[k - 1].Then(m[k - 1]);
        return m;
    }();
    return maps;
}

}  // namespace

std::uint16_t Crc16ContinueErased(std::uint16_t crc, std::uint64_t count)
{
    const auto& maps = ErasedRunMaps();
    for (int k = 0; k < kErasedRunPowers; ++k)
        if ((count >> k) & 1)
            crc = maps[k].Apply(crc);
    return crc;
}

}  // namespace protocol
