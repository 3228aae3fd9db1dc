#include "core/update/delta_plan.h"

#include <algorithm>

namespace bw {

namespace {

// Old chunks of one digest looked at for a chunk of the new file: a run of
// alike chunks (zeros) must not make each look-up long.
constexpr std::size_t kMaxCandidates = 8;

constexpr std::size_t kNone = SIZE_MAX;

// The old file's chunks, found by digest and by where they start.
class OldChunks {
  public:
    explicit OldChunks(const std::vector<Chunk>& chunks) : chunks_(chunks) {
        byDigest_.reserve(chunks.size());
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            byDigest_.emplace_back(chunks[i].digest, i);
        }
        std::sort(byDigest_.begin(), byDigest_.end());
    }

    const Chunk& operator[](std::size_t i) const { return chunks_[i]; }

    // The chunk that starts where chunk `i` ends, if any.
    std::size_t after(std::size_t i) const {
        const qint64 end = chunks_[i].offset + chunks_[i].length;
        if (i + 1 < chunks_.size() && chunks_[i + 1].offset == end) {
            return i + 1;
        }
        const auto it = std::lower_bound(chunks_.begin(), chunks_.end(), end,
                                         [](const Chunk& c, qint64 at) { return c.offset < at; });
        return it != chunks_.end() && it->offset == end ? std::size_t(it - chunks_.begin()) : kNone;
    }

    // A chunk of digest `digest` followed by one of digest `next`.
    std::size_t find(ChunkDigest digest, ChunkDigest next) const {
        auto it = std::lower_bound(byDigest_.begin(), byDigest_.end(),
                                   std::pair<ChunkDigest, std::size_t>(digest, 0));
        for (std::size_t seen = 0;
             it != byDigest_.end() && it->first == digest && seen < kMaxCandidates; ++it, ++seen) {
            const std::size_t following = after(it->second);
            if (following != kNone && chunks_[following].digest == next) {
                return it->second;
            }
        }
        return kNone;
    }

  private:
    const std::vector<Chunk>& chunks_;
    std::vector<std::pair<ChunkDigest, std::size_t>> byDigest_;
};

} // namespace

Result<std::vector<DeltaSpan>> planDelta(const ChunkIndex& index, const std::vector<Chunk>& old) {
    const std::size_t count = index.count();
    const OldChunks chunks(old);
    // The old chunk each new chunk is taken from.
    std::vector<std::size_t> from(count, kNone);
    for (std::size_t i = 0, previous = kNone; i < count; ++i) {
        std::size_t found = previous != kNone ? chunks.after(previous) : kNone;
        if (found == kNone || chunks[found].digest != index.digests[i]) {
            found = i + 1 < count ? chunks.find(index.digests[i], index.digests[i + 1]) : kNone;
        }
        from[i] = found;
        previous = found;
    }

    const auto inconsistent = [] {
        return fail(QStringLiteral("parça dizini eski dosyayla uyuşmuyor"));
    };
    std::vector<DeltaSpan> spans;
    const auto add = [&spans](DeltaSpan span) {
        if (!spans.empty()) {
            DeltaSpan& last = spans.back();
            const bool follows = last.fetched() == span.fetched() &&
                                 (span.fetched() || last.oldOffset + last.length == span.oldOffset);
            if (follows) {
                last.length += span.length;
                last.endChunk = span.endChunk;
                return;
            }
        }
        spans.push_back(span);
    };
    const ChunkSizes sizes = kChunkSizes;
    for (std::size_t group = 0; group * kChunkGroup < count; ++group) {
        const std::size_t first = group * kChunkGroup;
        const std::size_t end = std::min(count, first + kChunkGroup);
        const qint64 start = index.groupStart(group);
        const qint64 stop = index.groupStart(group + 1);
        // Chunks found from the group's start on, and back from its end.
        std::size_t head = first;
        qint64 headEnd = start;
        for (; head < end && from[head] != kNone; ++head) {
            add({headEnd, old[from[head]].length, old[from[head]].offset, head, head + 1});
            headEnd += old[from[head]].length;
        }
        if (head == end) {
            if (headEnd != stop) {
                return inconsistent();
            }
            continue;
        }
        std::size_t tail = end;
        qint64 tailStart = stop;
        for (; tail > head && from[tail - 1] != kNone; --tail) {
            tailStart -= old[from[tail - 1]].length;
        }
        // The chunks between: at least min bytes each but the file's last,
        // at most max.
        const qint64 missing = qint64(tail - head);
        const qint64 least = (tail == count ? missing - 1 : missing) * sizes.min + 1;
        if (tailStart - headEnd < least || tailStart - headEnd > missing * sizes.max) {
            return inconsistent();
        }
        add({headEnd, tailStart - headEnd, -1, head, tail});
        for (qint64 at = tailStart; tail < end; ++tail) {
            add({at, old[from[tail]].length, old[from[tail]].offset, tail, tail + 1});
            at += old[from[tail]].length;
        }
    }

    // Copies of up to kMaxRangeGap bytes between two fetches are fetched
    // along with them, in one request.
    std::vector<DeltaSpan> merged;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        if (spans[i].fetched() && !merged.empty() && merged.back().fetched()) {
            merged.back().length += spans[i].length;
            merged.back().endChunk = spans[i].endChunk;
            continue;
        }
        if (!spans[i].fetched() && !merged.empty() && merged.back().fetched()) {
            std::size_t next = i;
            qint64 gap = 0;
            while (next < spans.size() && !spans[next].fetched() && gap <= kMaxRangeGap) {
                gap += spans[next++].length;
            }
            if (next < spans.size() && spans[next].fetched() && gap <= kMaxRangeGap) {
                merged.back().length += gap;
                merged.back().endChunk = spans[next - 1].endChunk;
                i = next - 1;
                continue;
            }
        }
        merged.push_back(spans[i]);
    }
    return merged;
}

} // namespace bw
