#pragma once

#include <QtGlobal>
#include <array>
#include <cstddef>

namespace bw {

// Content-defined chunking: a Gear hash rolls over the bytes and a chunk ends
// where it matches a mask, so that an insertion or removal moves only the
// boundaries near it. Normalised as FastCDC does: a stricter mask before the
// average size and a looser one after it keep most chunks close to the
// average. The sizes and the table are part of the chunk index format:
// the generator and every client must cut alike.
struct ChunkSizes {
    quint32 min;
    quint32 avg; // a power of two
    quint32 max;
    friend bool operator==(const ChunkSizes&, const ChunkSizes&) = default;
};

inline constexpr ChunkSizes kChunkSizes{1024, 4 * 1024, 16 * 1024};

// The length of the chunk that starts at `data`, of the `size` bytes there.
// Never more than max; when `size` is below max and no boundary is found,
// `size` itself (the caller passes fewer than max bytes only at the end of
// the data).
std::size_t cutChunk(const unsigned char* data, std::size_t size,
                     const ChunkSizes& sizes = kChunkSizes);

} // namespace bw
