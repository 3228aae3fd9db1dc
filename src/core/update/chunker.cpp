#include "core/update/chunker.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace bw {

namespace {

// 256 fixed random words (splitmix64 from the seed below): changing one of
// them changes every boundary, so they never change.
constexpr std::array<std::uint64_t, 256> makeGearTable() {
    std::array<std::uint64_t, 256> table{};
    std::uint64_t state = 0x6272616d626c6577; // "bramblew"
    for (auto& word : table) {
        state += 0x9e3779b97f4a7c15;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        word = z ^ (z >> 31);
    }
    return table;
}

constexpr std::array<std::uint64_t, 256> kGear = makeGearTable();

// A mask of the `bits` highest bits: they depend on the most recent 64 bytes.
constexpr std::uint64_t topBits(int bits) {
    return bits <= 0 ? 0 : ~std::uint64_t(0) << (64 - bits);
}

} // namespace

std::size_t cutChunk(const unsigned char* data, std::size_t size, const ChunkSizes& sizes) {
    if (size <= sizes.min) {
        return size;
    }
    const int averageBits = std::countr_zero(sizes.avg);
    // Two bits stricter before the average size, two looser after it.
    const std::uint64_t strict = topBits(averageBits + 2);
    const std::uint64_t loose = topBits(averageBits - 2);
    const std::size_t normal = std::min<std::size_t>(sizes.avg, size);
    const std::size_t limit = std::min<std::size_t>(sizes.max, size);
    std::uint64_t hash = 0;
    std::size_t i = sizes.min;
    for (; i < normal; ++i) {
        hash = (hash << 1) + kGear[data[i]];
        if ((hash & strict) == 0) {
            return i + 1;
        }
    }
    for (; i < limit; ++i) {
        hash = (hash << 1) + kGear[data[i]];
        if ((hash & loose) == 0) {
            return i + 1;
        }
    }
    return limit;
}

} // namespace bw
