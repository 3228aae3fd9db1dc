// How a new file is made from the old file's chunks: every byte ends up
// right (copied bytes are the old file's, the rest fetched), and only what
// changed, and the chunks at its edges, is fetched.

#include "core/update/delta_plan.h"
#include "sync_test_support.h"

#include <gtest/gtest.h>

using namespace bw;
using bw::test::chunkIndexOf;
using bw::test::chunksOf;
using bw::test::randomBytes;

namespace {

// The whole plan from every chunk of the old file at once.
Result<std::vector<DeltaSpan>> planDelta(const ChunkIndex& index, const std::vector<Chunk>& old) {
    DeltaPlanner planner(index);
    planner.addOld(old, index.fileSize, true);
    std::vector<DeltaSpan> spans;
    for (;;) {
        auto span = planner.next();
        if (!span) {
            return std::unexpected(span.error());
        }
        if (!*span) {
            return spans;
        }
        spans.push_back(**span);
    }
}

TEST(DeltaPlan, BuildsTheNewFileFetchingLittleMoreThanChanged) {
    const QByteArray base = randomBytes(3 << 20, 1);
    const QByteArray block = randomBytes(20'000, 2);
    QByteArray repeated;
    for (int i = 0; i < 100; ++i) {
        repeated += block; // many old chunks of one digest
    }
    const struct {
        const char* what;
        QByteArray old;
        QByteArray now;
        qint64 changed; // bytes of the new file that are not in the old one
    } cases[] = {
        {"the same", base, base, 0},
        {"an overwrite", base, QByteArray(base).replace(1'000'000, 20'000, randomBytes(20'000, 3)),
         20'000},
        {"an insertion", base, QByteArray(base).insert(2'000'000, randomBytes(30'000, 4)), 30'000},
        {"a removal", base, QByteArray(base).remove(500'000, 30'000), 0},
        {"a change in the last chunk", base, base.chopped(10) + "0123456789", 10},
        {"nothing alike", randomBytes(1 << 20, 5), base, base.size()},
        {"zeros grown", QByteArray(1 << 20, '\0'), QByteArray((1 << 20) + 100, '\0'), 100},
        {"a repeated block", repeated, repeated.left(1'000'000) + "x" + repeated.mid(1'000'000), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ChunkIndex index = chunkIndexOf(c.now);
        const auto plan = planDelta(index, chunksOf(c.old));
        ASSERT_TRUE(plan) << qPrintable(plan.error().message);
        QByteArray built;
        qint64 fetched = 0;
        std::size_t chunk = 0;
        for (const DeltaSpan& span : *plan) {
            EXPECT_EQ(span.offset, built.size());
            EXPECT_EQ(span.firstChunk, chunk);
            chunk = span.endChunk;
            if (span.fetched()) {
                built += c.now.mid(span.offset, span.length);
                fetched += span.length;
            } else {
                built += c.old.mid(span.oldOffset, span.length);
            }
        }
        EXPECT_EQ(chunk, index.count());
        EXPECT_TRUE(built == c.now);
        // Two chunks at the edges of a change, and a run of chunks between
        // two changes close together.
        EXPECT_LE(fetched, c.changed + 2 * kChunkSizes.max + kMaxRangeGap) << fetched;
        EXPECT_GE(fetched, c.changed);
    }
}

// The plan is given span by span while the old file is still being cut:
// it starts long before the cut ends, every byte still ends up right, and
// content in place is still copied. Content that moved further than the
// plan looks ahead is fetched rather than waited for.
TEST(DeltaPlan, GivenWhileTheOldFileIsCut) {
    const QByteArray base = randomBytes(4 << 20, 7);
    const QByteArray moved = base.mid(3'500'000, 40'000);
    const struct {
        const char* what;
        QByteArray now;
        qint64 changed;
    } cases[] = {
        {"overwrites",
         QByteArray(base)
             .replace(100'000, 1'000, randomBytes(1'000, 8))
             .replace(2'000'000, 1'000, randomBytes(1'000, 9)),
         2'000},
        {"an insertion", QByteArray(base).insert(1'000'000, randomBytes(30'000, 10)), 30'000},
        {"a removal larger than the look ahead", QByteArray(base).remove(100'000, 600'000), 0},
        {"a block from far on", moved + base, qint64(moved.size())},
        {"one region far on", QByteArray(base).replace(3'000'000, 50'000, randomBytes(50'000, 11)),
         50'000},
    };
    constexpr qint64 kAhead = 256 * 1024;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ChunkIndex index = chunkIndexOf(c.now);
        const std::vector<Chunk> old = chunksOf(base);
        DeltaPlanner planner(index, kAhead);
        std::size_t given = 0; // old chunks handed to the planner
        qint64 cutWhenFirst = -1;
        QByteArray built;
        qint64 fetched = 0;
        for (;;) {
            const auto span = planner.next();
            ASSERT_TRUE(span) << qPrintable(span.error().message);
            if (*span) {
                if (cutWhenFirst < 0) {
                    cutWhenFirst = given < old.size() ? old[given].offset : base.size();
                }
                EXPECT_EQ((*span)->offset, built.size());
                built += (*span)->fetched() ? c.now.mid((*span)->offset, (*span)->length)
                                            : base.mid((*span)->oldOffset, (*span)->length);
                fetched += (*span)->fetched() ? (*span)->length : 0;
                continue;
            }
            if (planner.done()) {
                break;
            }
            // The cut goes on a little past what the planner waits for.
            std::vector<Chunk> more;
            while (given < old.size() &&
                   (more.empty() || old[given].offset < planner.wantedCut())) {
                more.push_back(old[given++]);
            }
            ASSERT_FALSE(more.empty());
            planner.addOld(more, more.back().offset + more.back().length, given == old.size());
        }
        EXPECT_TRUE(built == c.now);
        EXPECT_LT(cutWhenFirst, base.size() / 2);
        if (std::string_view(c.what) != "a removal larger than the look ahead") {
            EXPECT_LE(fetched, c.changed + 4 * kChunkSizes.max + kMaxRangeGap) << fetched;
        }
    }
}

// Chunks found in the old file that do not fit the index's groups (an
// index that lies about where they lie) are refused rather than copied to
// the wrong place.
TEST(DeltaPlan, ChunksThatDoNotFitTheGroupsAreRefused) {
    const QByteArray data = randomBytes(1 << 20, 6);
    ChunkIndex index;
    for (Chunk chunk : chunksOf(data)) {
        chunk.offset += chunk.offset > 0 ? 1 : 0; // every group after the first moved by one
        index.add(chunk);
    }
    ASSERT_GT(index.groupStarts.size(), 1u);
    EXPECT_FALSE(planDelta(index, chunksOf(data)));
}

} // namespace
