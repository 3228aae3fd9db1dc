/*
 * Runs two kinds of background work on an old game file, each on its own thread. QuickCheck reads
 * the file through with XXH64 at idle priority and publishes the atomics differs_ and done_.
 * OldFileCut scans the file into chunks, keeps those whose digest the index names under mutex_,
 * and wakes a waiting take() through cut_ once the cut reaches wanted_ or the scan ends. Both
 * destructors set stop_ before joining, so a scan in progress ends early.
 */
#include "core/update/old_file_chunks.h"

#include "core/update/file_hash.h"
#include "core/update/xxh64.h"
#include "platform/game_files.h"
#include "platform/thread_priority.h"

#include <QFile>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#endif

namespace bw {

namespace {

// Opens the old file to be read through once.
bool openToScan(const GameFolder& folder, const QString& path, QFile& file) {
    // openGameFile reports a failure as a non-empty error text.
    if (!platform::openGameFile(folder, path, platform::GameFileMode::Read, file).isEmpty()) {
        return false;
    }
#ifdef Q_OS_LINUX
    ::posix_fadvise(file.handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    return true;
}

// One bit for every digest there can be: those `index` names.
std::vector<bool> namedDigests(const ChunkIndex& index) {
    // The bit vector is indexed by the digest value itself, so it has one entry for every possible
    // ChunkDigest.
    std::vector<bool> named(std::size_t(1) << (8 * kChunkDigestBytes));
    for (const ChunkDigest digest : index.digests) {
        named[digest] = true;
    }
    return named;
}

} // namespace

QuickCheck::QuickCheck(const GameFolder& folder, const QString& path, quint64 listed)
    : thread_([this, folder, path, listed] {
          // Only on a core that is free: most files hashed do not differ.
          platform::runWhenIdle();
          QFile file;
          if (!openToScan(folder, path, file)) {
              return;
          }
          Xxh64Hasher hasher;
          const auto add = [&hasher](const char* data, qint64 n) {
              hasher.add(data, std::size_t(n));
          };
          if (!readFileThrough(file, add, [this] { return stop_.load(); })) {
              return;
          }
          // differs_ is stored before done_, so a reader that sees done_ also sees the comparison.
          differs_ = hasher.finish() != listed;
          done_ = true;
      }) {}

QuickCheck::~QuickCheck() {
    // Setting stop_ makes the read loop's stop check end the scan, so join does not wait for the
    // whole file.
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

OldFileCut::OldFileCut(const GameFolder& folder, const QString& path, const ChunkIndex& index,
                       const CancelToken* cancel)
    : named_(namedDigests(index)), thread_([this, folder, path, cancel] {
          QFile file;
          bool whole = false;
          if (openToScan(folder, path, file)) {
              ChunkScan scan;
              // Runs on the worker thread while take() reads chunks_. cutTo advances for every
              // chunk, kept or not.
              scan.onChunk = [this](const Chunk& chunk) {
                  const std::lock_guard lock(mutex_);
                  if (named_[chunk.digest]) {
                      chunks_.push_back(chunk);
                  }
                  progress_.cutTo = chunk.offset + chunk.length;
                  // Wakes the caller only when its target is reached. For example, with wanted_
                  // 1000, a chunk ending at 1200 wakes it.
                  if (progress_.cutTo >= wanted_) {
                      cut_.notify_all();
                  }
              };
              // A scan stopped by destruction or cancellation counts as not whole, so take()
              // fails.
              scan.stop = [this, cancel] { return stop_ || isCancelled(cancel); };
              whole = scanChunks(file, 0, file.size(), scan).has_value();
          }
          // The end state is published under the lock, and every waiter is woken, so take() never
          // waits past the end of the scan.
          const std::lock_guard lock(mutex_);
          progress_.complete = whole;
          failed_ = !whole;
          cut_.notify_all();
      }) {}

OldFileCut::~OldFileCut() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

Result<CutProgress> OldFileCut::take(std::vector<Chunk>& chunks, qint64 wanted) {
    std::unique_lock lock(mutex_);
    // wanted_ is stored under the lock that onChunk takes, so its wake-up test sees the new
    // target.
    wanted_ = wanted;
    cut_.wait(lock, [&] { return progress_.cutTo >= wanted || progress_.complete || failed_; });
    // A failure discards even chunks that were already cut.
    if (failed_) {
        return fail(QStringLiteral("eski dosya okunamadı"));
    }
    chunks.insert(chunks.end(), chunks_.begin(), chunks_.end());
    chunks_.clear();
    return progress_;
}

} // namespace bw
