#include "core/update/delta_plan.h"

#include <algorithm>

namespace bw {

namespace {

// Old chunks of one digest looked at for a chunk of the new file: a run of
// alike chunks (zeros) must not make each look-up long.
constexpr std::size_t kMaxCandidates = 8;

constexpr std::size_t kNone = SIZE_MAX;
constexpr quint32 kNoChunk = UINT32_MAX;

} // namespace

DeltaPlanner::DeltaPlanner(const ChunkIndex& index, qint64 planAhead)
    : index_(index), planAhead_(planAhead), previous_(kNone) {
    byDigest_.reserve(index.count());
    planned_ = index.count() == 0;
}

void DeltaPlanner::addOld(const std::vector<Chunk>& chunks, qint64 cutTo, bool complete) {
    for (const Chunk& chunk : chunks) {
        const auto i = quint32(old_.size());
        old_.push_back(chunk);
        sameDigest_.push_back(kNoChunk);
        const auto [it, first] = byDigest_.try_emplace(chunk.digest, i, i);
        if (!first) {
            sameDigest_[it->second.second] = i;
            it->second.second = i;
        }
    }
    cutTo_ = std::max(cutTo_, cutTo);
    complete_ = complete_ || complete;
}

// The old chunk that starts where chunk `i` ends, if any.
std::size_t DeltaPlanner::after(std::size_t i) const {
    const qint64 end = old_[i].offset + old_[i].length;
    if (i + 1 < old_.size() && old_[i + 1].offset == end) {
        return i + 1;
    }
    const auto it = std::lower_bound(old_.begin(), old_.end(), end,
                                     [](const Chunk& c, qint64 at) { return c.offset < at; });
    return it != old_.end() && it->offset == end ? std::size_t(it - old_.begin()) : kNone;
}

// An old chunk of digest `digest` followed by one of digest `next`.
std::size_t DeltaPlanner::find(ChunkDigest digest, ChunkDigest next) const {
    const auto it = byDigest_.find(digest);
    if (it == byDigest_.end()) {
        return kNone;
    }
    quint32 candidate = it->second.first;
    for (std::size_t seen = 0; candidate != kNoChunk && seen < kMaxCandidates; ++seen) {
        const std::size_t following = after(candidate);
        if (following != kNone && old_[following].digest == next) {
            return candidate;
        }
        candidate = sameDigest_[candidate];
    }
    return kNone;
}

void DeltaPlanner::add(DeltaSpan span) {
    if (!span.fetched()) {
        oldEnd_ = span.oldOffset + span.length;
        newEnd_ = span.offset + span.length;
    }
    if (!spans_.empty()) {
        DeltaSpan& last = spans_.back();
        const bool follows = last.fetched() == span.fetched() &&
                             (span.fetched() || last.oldOffset + last.length == span.oldOffset);
        if (follows) {
            last.length += span.length;
            last.endChunk = span.endChunk;
            return;
        }
    }
    spans_.push_back(span);
}

// Plans the next group when the old file is cut far enough for it: false
// when it is not (wanted_ tells how far), an error when its chunks found do
// not fit it.
Result<bool> DeltaPlanner::planGroup() {
    const std::size_t count = index_.count();
    const std::size_t first = group_ * kChunkGroup;
    const std::size_t end = std::min(count, first + kChunkGroup);
    const qint64 start = index_.groupStart(group_);
    const qint64 stop = index_.groupStart(group_ + 1);
    if (!complete_) {
        wanted_ = oldEnd_ + (stop - newEnd_) + planAhead_;
        if (cutTo_ < wanted_) {
            return false;
        }
    }
    // The old chunk each new chunk of the group is taken from.
    std::size_t from[kChunkGroup];
    for (std::size_t i = first; i < end; ++i) {
        std::size_t found = previous_ != kNone ? after(previous_) : kNone;
        if (found == kNone || old_[found].digest != index_.digests[i]) {
            found = i + 1 < count ? find(index_.digests[i], index_.digests[i + 1]) : kNone;
        }
        from[i - first] = found;
        previous_ = found;
    }
    const auto taken = [&](std::size_t i) { return from[i - first]; };
    const auto inconsistent = [] {
        return fail(QStringLiteral("parça dizini eski dosyayla uyuşmuyor"));
    };

    ++group_;
    planned_ = group_ * kChunkGroup >= count;
    // Chunks found from the group's start on, and back from its end.
    std::size_t head = first;
    qint64 headEnd = start;
    for (; head < end && taken(head) != kNone; ++head) {
        const Chunk& chunk = old_[taken(head)];
        add({headEnd, chunk.length, chunk.offset, head, head + 1});
        headEnd += chunk.length;
    }
    if (head == end) {
        if (headEnd != stop) {
            return inconsistent();
        }
        return true;
    }
    std::size_t tail = end;
    qint64 tailStart = stop;
    for (; tail > head && taken(tail - 1) != kNone; --tail) {
        tailStart -= old_[taken(tail - 1)].length;
    }
    // The chunks between: at least min bytes each but the file's last, at
    // most max.
    const ChunkSizes sizes = kChunkSizes;
    const qint64 missing = qint64(tail - head);
    const qint64 least = (tail == count ? missing - 1 : missing) * sizes.min + 1;
    if (tailStart - headEnd < least || tailStart - headEnd > missing * sizes.max) {
        return inconsistent();
    }
    add({headEnd, tailStart - headEnd, -1, head, tail});
    for (qint64 at = tailStart; tail < end; ++tail) {
        const Chunk& chunk = old_[taken(tail)];
        add({at, chunk.length, chunk.offset, tail, tail + 1});
        at += chunk.length;
    }
    return true;
}

Result<std::optional<DeltaSpan>> DeltaPlanner::next() {
    if (failed_) {
        return std::unexpected(*failed_);
    }
    for (;;) {
        if (!spans_.empty()) {
            DeltaSpan& front = spans_.front();
            // Only the last span planned may still grow.
            bool given = !front.fetched() && (spans_.size() > 1 || planned_);
            if (front.fetched()) {
                // Copies of up to kMaxRangeGap bytes between two fetches are
                // fetched along with them, in one request.
                std::size_t j = 1;
                qint64 gap = 0;
                for (; j < spans_.size() && !spans_[j].fetched(); ++j) {
                    gap += spans_[j].length;
                }
                if (j < spans_.size() && gap <= kMaxRangeGap) {
                    front.length += gap + spans_[j].length;
                    front.endChunk = spans_[j].endChunk;
                    spans_.erase(spans_.begin() + 1, spans_.begin() + std::ptrdiff_t(j) + 1);
                    continue;
                }
                given = j < spans_.size() || gap > kMaxRangeGap || planned_;
            }
            if (given) {
                const DeltaSpan span = front;
                spans_.pop_front();
                return span;
            }
        }
        if (planned_) {
            return std::nullopt;
        }
        const auto planned = planGroup();
        if (!planned) {
            failed_ = planned.error();
        }
        if (failed_) {
            return std::unexpected(*failed_);
        }
        if (!*planned) {
            // A copy at the front is given as far as it is planned: what
            // follows of it comes as a span of its own.
            if (spans_.size() == 1 && !spans_.front().fetched()) {
                const DeltaSpan span = spans_.front();
                spans_.pop_front();
                return span;
            }
            return std::nullopt;
        }
    }
}

} // namespace bw
