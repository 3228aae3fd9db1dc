#pragma once

#include "base/error.h"
#include "core/update/chunk_index.h"

#include <vector>

namespace bw {

// Missing chunks at most this far apart are fetched with one range request
// (the chunks between them along with them): a request costs a round trip.
inline constexpr qint64 kMaxRangeGap = 64 * 1024;

// A stretch of the new file: its chunks [firstChunk, endChunk), copied from
// the old file at `oldOffset`, or fetched when that is -1.
struct DeltaSpan {
    qint64 offset = 0; // in the new file
    qint64 length = 0;
    qint64 oldOffset = -1;
    std::size_t firstChunk = 0;
    std::size_t endChunk = 0;

    bool fetched() const { return oldOffset < 0; }
};

// How the new file of `index` is made from the chunks of the old file
// (cutOldFile()): the spans in file order, each as long as it can be.
// A chunk is taken from the old file when it follows one taken from there,
// or when the next chunk follows it there too. Within a group of the index,
// everything from the first chunk not found to the last one is fetched: the
// lengths of the chunks found place it. Fails when the chunks found do not
// fit the index's groups.
Result<std::vector<DeltaSpan>> planDelta(const ChunkIndex& index, const std::vector<Chunk>& old);

} // namespace bw
