#pragma once

#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <optional>

namespace bw {

// XXH64 (Yann Collet's xxHash, 64-bit variant): a fast non-cryptographic
// hash. Chunks are told apart by it; what is installed is decided by the
// whole file's SHA-256.
quint64 xxh64(const void* data, std::size_t size, quint64 seed = 0);

// A digest as the file list writes it: 16 lower-case hex digits; and back
// (either case), nothing unless it is exactly that.
QString xxh64Hex(quint64 digest);
std::optional<quint64> parseXxh64Hex(const QString& text);

// xxh64() of bytes that come in pieces.
class Xxh64Hasher {
  public:
    explicit Xxh64Hasher(quint64 seed = 0);
    void add(const void* data, std::size_t size);
    // The digest of what was added so far; more may be added after.
    quint64 finish() const;

  private:
    quint64 v_[4];
    quint64 seed_;
    quint64 total_ = 0;
    uchar stripe_[32] = {}; // bytes of a stripe not yet whole
    std::size_t held_ = 0;
};

} // namespace bw
