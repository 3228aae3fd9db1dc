/*
 * Computes the XXH64 digest either in one call or piece by piece, and both paths share the same
 * stripe and finishing helpers, so Xxh64Hasher gives the same digest as xxh64() over the joined
 * bytes. Four lanes, seeded from the seed, each take one 8-byte word of every whole 32-byte
 * stripe. digest() then merges the lanes, folds in the total length and the leftover tail, and
 * mixes the bits. The hasher keeps a partial stripe between add() calls and reads its state in
 * finish() without changing it.
 */
#include "core/update/xxh64.h"

#include "core/update/file_hash.h"

#include <QtEndian>
#include <algorithm>
#include <bit>
#include <cstring>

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

// One lane step: multiply, rotate, multiply, all modulo 2^64.
quint64 round(quint64 acc, quint64 input) {
    acc += input * kPrime2;
    return std::rotl(acc, 31) * kPrime1;
}

quint64 mergeRound(quint64 acc, quint64 value) {
    acc ^= round(0, value);
    return acc * kPrime1 + kPrime4;
}

// The four lanes over whole stripes of 32 bytes: advances `p` past them.
void stripes(quint64 (&v)[4], const uchar*& p, const uchar* end) {
    for (; end - p >= 32; p += 32) {
        v[0] = round(v[0], read64(p));
        v[1] = round(v[1], read64(p + 8));
        v[2] = round(v[2], read64(p + 16));
        v[3] = round(v[3], read64(p + 24));
    }
}

// The digest of `total` bytes: the lanes (when there were 32 bytes or more)
// and what is left after the last whole stripe.
quint64 digest(const quint64 (&v)[4], quint64 seed, quint64 total, const uchar* p,
               const uchar* end) {
    quint64 hash;
    if (total >= 32) {
        hash = std::rotl(v[0], 1) + std::rotl(v[1], 7) + std::rotl(v[2], 12) + std::rotl(v[3], 18);
        for (const quint64 lane : v) {
            hash = mergeRound(hash, lane);
        }
    } else {
        hash = seed + kPrime5;
    }
    hash += total;
    for (; p + 8 <= end; p += 8) {
        hash ^= round(0, read64(p));
        hash = std::rotl(hash, 27) * kPrime1 + kPrime4;
    }
    if (p + 4 <= end) {
        // read32 widens to 64 bits first, so the product is not cut to 32 bits.
        hash ^= read32(p) * kPrime1;
        hash = std::rotl(hash, 23) * kPrime2 + kPrime3;
        p += 4;
    }
    // The tail is under 32 bytes. For example, 13 bytes take one 8-byte step, one 4-byte step and
    // one single byte.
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

} // namespace

quint64 xxh64(const void* data, std::size_t size, quint64 seed) {
    const auto* p = static_cast<const uchar*>(data);
    // These start values must match the constructor of Xxh64Hasher, or the two paths would differ.
    quint64 v[4] = {seed + kPrime1 + kPrime2, seed + kPrime2, seed, seed - kPrime1};
    stripes(v, p, p + size);
    return digest(v, seed, size, p, static_cast<const uchar*>(data) + size);
}

QString xxh64Hex(quint64 digest) {
    // Field width 16 in base 16, padded with '0', so 0xab becomes "00000000000000ab".
    return QStringLiteral("%1").arg(digest, 16, 16, QLatin1Char('0'));
}

std::optional<quint64> parseXxh64Hex(const QString& text) {
    // Sixteen hex digits always fit in 64 bits, so the conversion cannot overflow.
    return isHexText(text, 16) ? std::optional<quint64>(text.toULongLong(nullptr, 16))
                               : std::nullopt;
}

Xxh64Hasher::Xxh64Hasher(quint64 seed)
    : v_{seed + kPrime1 + kPrime2, seed + kPrime2, seed, seed - kPrime1}, seed_(seed) {}

void Xxh64Hasher::add(const void* data, std::size_t size) {
    const auto* p = static_cast<const uchar*>(data);
    const uchar* const end = p + size;
    total_ += size;
    // First fills the held partial stripe. If it is still short, nothing is hashed yet.
    if (held_ > 0) {
        const std::size_t n = std::min(size, sizeof(stripe_) - held_);
        std::memcpy(stripe_ + held_, p, n);
        held_ += n;
        p += n;
        if (held_ < sizeof(stripe_)) {
            return;
        }
        const uchar* q = stripe_;
        stripes(v_, q, stripe_ + sizeof(stripe_));
        held_ = 0;
    }
    stripes(v_, p, end);
    // Afterwards held_ is always under 32. For example, adding 20 and then 20 bytes hashes one
    // stripe and holds 8 bytes, as xxh64() would for 40 bytes.
    held_ = std::size_t(end - p);
    std::memcpy(stripe_, p, held_);
}

quint64 Xxh64Hasher::finish() const {
    return digest(v_, seed_, total_, stripe_, stripe_ + held_);
}

} // namespace bw
