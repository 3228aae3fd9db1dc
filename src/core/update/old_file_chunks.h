#pragma once

#include "base/error.h"
#include "base/game_folder.h"
#include "core/cancel_token.h"
#include "core/update/chunk_index.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace bw {

// Reads the file at `path` on a worker thread at once, while the caller
// still hashes it, and compares its XXH64 with the listed one (`listed`,
// the new version's): that takes a fraction of the hash's time, and where
// they differ, so do the files, and the caller need not finish its hash. The
// worker runs at the lowest priority, on what the cores have to spare.
// Stopped and joined when it goes. A file it cannot read differs in nothing.
class QuickCheck {
  public:
    QuickCheck(const GameFolder& folder, const QString& path, quint64 listed);
    ~QuickCheck();
    QuickCheck(const QuickCheck&) = delete;
    QuickCheck& operator=(const QuickCheck&) = delete;

    // Whether the whole file was read, and whether it then differed.
    bool done() const { return done_; }
    bool differs() const { return differs_; }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::atomic<bool> differs_{false};
    std::thread thread_; // last: it starts once the rest is there
};

// How far the old file is cut.
struct CutProgress {
    qint64 cutTo = 0;      // every chunk that ends by here was handed on
    bool complete = false; // to the end of the file
};

// Cuts the old file at `path` into chunks on a worker thread of its own,
// from its start to its end, while the caller plans and builds the new file
// from the chunks cut so far. Only the chunks whose digest `index` names are
// kept (memory follows the index, not the old file). Stopped and joined when
// it goes.
class OldFileCut {
  public:
    OldFileCut(const GameFolder& folder, const QString& path, const ChunkIndex& index,
               const CancelToken* cancel);
    ~OldFileCut();
    OldFileCut(const OldFileCut&) = delete;
    OldFileCut& operator=(const OldFileCut&) = delete;

    // Waits until the file is cut to `wanted` at least (or to its end), then
    // moves the chunks cut since the last call to `chunks`, by offset. Fails
    // when the file could not be read through.
    Result<CutProgress> take(std::vector<Chunk>& chunks, qint64 wanted);

  private:
    const std::vector<bool> named_;
    std::mutex mutex_;
    std::condition_variable cut_;
    std::vector<Chunk> chunks_; // cut and not yet taken
    CutProgress progress_;
    qint64 wanted_ = 0;
    bool failed_ = false; // the file could not be read through
    std::atomic<bool> stop_{false};
    std::thread thread_; // last: it starts once the rest is there
};

} // namespace bw
