#pragma once

#include "base/error.h"
#include "core/update/chunk_index.h"

#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

namespace bw {

// Missing chunks at most this far apart are fetched with one range request
// (the chunks between them along with them): a request costs a round trip.
inline constexpr qint64 kMaxRangeGap = 64 * 1024;

// A group of the new file is planned before the whole old file is cut once
// the old file is cut this far past where the group's bytes are expected in
// it (after the last chunk taken from there, as far on as the new file has
// gone since): content that moved further than this before the cut got
// there is fetched.
inline constexpr qint64 kPlanAhead = qint64(64) << 20;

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

// How the new file of `index` is made from the chunks of the old file, span
// by span in file order, each as long as it can be, while the old file is
// still being cut (from its start on).
//
// A chunk is taken from the old file when it follows one taken from there,
// or when the next chunk follows it there too. Within a group of the index,
// everything from the first chunk not found to the last one is fetched: the
// lengths of the chunks found place it. Runs of missing chunks less than
// kMaxRangeGap apart are fetched as one.
class DeltaPlanner {
  public:
    explicit DeltaPlanner(const ChunkIndex& index, qint64 planAhead = kPlanAhead);

    // The old file's chunks cut since the last call, by offset, and how far
    // the cut got (`complete`: to the end of the file).
    void addOld(const std::vector<Chunk>& chunks, qint64 cutTo, bool complete);

    // The next span once what is known of the old file decides it (a copy
    // as far as it is planned); nothing when the cut must go on first (to
    // at least wantedCut()) or when all were given. Fails when the chunks
    // found do not fit the index's groups (and from then on).
    Result<std::optional<DeltaSpan>> next();
    qint64 wantedCut() const { return wanted_; }
    bool done() const { return planned_ && spans_.empty(); }

  private:
    std::size_t after(std::size_t i) const;
    std::size_t find(ChunkDigest digest, ChunkDigest next) const;
    Result<bool> planGroup();
    void add(DeltaSpan span);

    const ChunkIndex& index_;
    const qint64 planAhead_;
    // The old file's chunks so far, by offset, and by digest: the first and
    // last of each digest, and for each chunk the next one of its digest.
    std::vector<Chunk> old_;
    std::unordered_map<ChunkDigest, std::pair<quint32, quint32>> byDigest_;
    std::vector<quint32> sameDigest_;
    qint64 cutTo_ = 0;
    bool complete_ = false;

    std::size_t group_ = 0; // the next group to plan
    std::size_t previous_;  // the old chunk the last new chunk was taken from
    qint64 oldEnd_ = 0;     // where the last chunk taken from the old file ends there
    qint64 newEnd_ = 0;     // and where it ends in the new file
    qint64 wanted_ = 0;
    bool planned_ = false;        // every group is
    std::optional<Error> failed_; // a group did not fit
    std::deque<DeltaSpan> spans_; // planned, not yet given; the last may still grow
};

} // namespace bw
