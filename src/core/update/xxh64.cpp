#include "core/update/xxh64.h"

#include <QtEndian>
#include <bit>

namespace bw {

namespace {

constexpr quint64 kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr quint64 kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr quint64 kPrime3 = 0x165667B19E3779F9ULL;
constexpr quint64 kPrime4 = 0x85EBCA77C2B2AE63ULL;
constexpr quint64 kPrime5 = 0x27D4EB2F165667C5ULL;

quint64 read64(const uchar* p) {
    return qFromLittleEndian<quint64>(p);
}
quint64 read32(const uchar* p) {
    return qFromLittleEndian<quint32>(p);
}

quint64 round(quint64 acc, quint64 input) {
    acc += input * kPrime2;
    return std::rotl(acc, 31) * kPrime1;
}

quint64 mergeRound(quint64 acc, quint64 value) {
    acc ^= round(0, value);
    return acc * kPrime1 + kPrime4;
}

} // namespace

quint64 xxh64(const void* data, std::size_t size, quint64 seed) {
    const auto* p = static_cast<const uchar*>(data);
    const uchar* const end = p + size;
    quint64 hash;
    if (size >= 32) {
        quint64 v1 = seed + kPrime1 + kPrime2;
        quint64 v2 = seed + kPrime2;
        quint64 v3 = seed;
        quint64 v4 = seed - kPrime1;
        for (const uchar* const limit = end - 32; p <= limit; p += 32) {
            v1 = round(v1, read64(p));
            v2 = round(v2, read64(p + 8));
            v3 = round(v3, read64(p + 16));
            v4 = round(v4, read64(p + 24));
        }
        hash = std::rotl(v1, 1) + std::rotl(v2, 7) + std::rotl(v3, 12) + std::rotl(v4, 18);
        hash = mergeRound(hash, v1);
        hash = mergeRound(hash, v2);
        hash = mergeRound(hash, v3);
        hash = mergeRound(hash, v4);
    } else {
        hash = seed + kPrime5;
    }
    hash += quint64(size);
    for (; p + 8 <= end; p += 8) {
        hash ^= round(0, read64(p));
        hash = std::rotl(hash, 27) * kPrime1 + kPrime4;
    }
    if (p + 4 <= end) {
        hash ^= read32(p) * kPrime1;
        hash = std::rotl(hash, 23) * kPrime2 + kPrime3;
        p += 4;
    }
    for (; p < end; ++p) {
        hash ^= *p * kPrime5;
        hash = std::rotl(hash, 11) * kPrime1;
    }
    hash ^= hash >> 33;
    hash *= kPrime2;
    hash ^= hash >> 29;
    hash *= kPrime3;
    hash ^= hash >> 32;
    return hash;
}

} // namespace bw
