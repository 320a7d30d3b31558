#include "protocol/crc16_erased.h"

#include "protocol/frame_codec.h"

#include <array>

namespace protocol {
namespace {

// Feeding one fixed byte into the CRC register (shifted left, no
// reflection) is an affine map of the 16-bit register over GF(2):
// crc -> L(crc) ^ c. Maps compose, so a run of 2^k erased bytes is one map,
// and a run of any length is at most 33 of them.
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

constexpr int kRunPowers = 33;  // runs of 2^0 .. 2^32 bytes
using RunMaps = std::array<CrcAffineMap, kRunPowers>;

// maps[k]: the CRC register after 2^k bytes of `value`.
RunMaps MakeRunMaps(std::uint8_t value)
{
    RunMaps m;
    m[0].constant = Crc16Continue(0, &value, 1);
    for (int bit = 0; bit < 16; ++bit)
        m[0].columns[bit] =
            static_cast<std::uint16_t>(Crc16Continue(static_cast<std::uint16_t>(1u << bit), &value, 1) ^ m[0].constant);
    for (int k = 1; k < kRunPowers; ++k)
        m[k] = m[k - 1].Then(m[k - 1]);
    return m;
}

std::uint16_t ApplyRun(const RunMaps& maps, std::uint16_t crc, std::uint64_t count)
{
    for (int k = 0; k < kRunPowers; ++k)
        if ((count >> k) & 1)
            crc = maps[k].Apply(crc);
    return crc;
}

// The register after one byte, for each value of its high byte XOR the
// data byte: 256 entries worked out by the codec's own CRC.
const std::array<std::uint16_t, 256>& ByteTable()
{
    static const std::array<std::uint16_t, 256> table = [] {
        std::array<std::uint16_t, 256> t{};
        for (unsigned i = 0; i < 256; ++i) {
            const std::uint8_t zero = 0;
            t[i] = Crc16Continue(static_cast<std::uint16_t>(i << 8), &zero, 1);
        }
        return t;
    }();
    return table;
}

}  // namespace

std::uint16_t Crc16ContinueBulk(std::uint16_t crc, const std::uint8_t* data, std::size_t length)
{
    const auto& table = ByteTable();
    for (std::size_t i = 0; i < length; ++i)
        crc = static_cast<std::uint16_t>((crc << 8) ^ table[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

std::uint16_t Crc16ContinueErased(std::uint16_t crc, std::uint64_t count)
{
    static const RunMaps erased = MakeRunMaps(0xFF);
    return ApplyRun(erased, crc, count);
}

std::uint16_t Crc16StartDifference(std::uint16_t startDifference, std::uint64_t count)
{
    // Zero bytes add nothing (the map's constant is 0): what is left is
    // the register's linear part alone, the part the start value passes
    // through.
    static const RunMaps zeros = MakeRunMaps(0x00);
    return ApplyRun(zeros, startDifference, count);
}

}  // namespace protocol
