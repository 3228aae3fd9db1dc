#pragma once

#include <QtGlobal>
#include <cstddef>

namespace bw {

// XXH64 (Yann Collet's xxHash, 64-bit variant): a fast non-cryptographic
// hash. Chunks are told apart by it; what is installed is decided by the
// whole file's SHA-256.
quint64 xxh64(const void* data, std::size_t size, quint64 seed = 0);

} // namespace bw
