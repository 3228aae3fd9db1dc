#include "core/update/old_file_chunks.h"

#include "platform/game_files.h"
#include "platform/thread_priority.h"

#include <QFile>
#include <QThread>
#include <algorithm>
#include <future>
#include <iterator>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#endif

namespace bw {

namespace {

// Each worker cutting the old file runs this far past the end of its share,
// so that its chunks meet those of the next worker, which starts cutting at
// an arbitrary place.
constexpr qint64 kSegmentOverlap = 4 * qint64(kChunkSizes.max);

// Opens the old file to be read through once.
bool openToScan(const GameFolder& folder, const QString& path, QFile& file) {
    if (!platform::openGameFile(folder, path, platform::GameFileMode::Read, file).isEmpty()) {
        return false;
    }
#ifdef Q_OS_LINUX
    ::posix_fadvise(file.handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    return true;
}

} // namespace

OldFileScan::OldFileScan(const GameFolder& folder, const QString& path)
    : thread_([this, folder, path] {
          // Only on a core that is free: most files hashed do not differ.
          platform::runWhenIdle();
          QFile file;
          if (!openToScan(folder, path, file)) {
              result_ = fail(QStringLiteral("eski dosya okunamadı"));
              return;
          }
          ChunkScan scan;
          scan.onChunk = [this](const Chunk& chunk) {
              chunks_.push_back(chunk);
              cutTo_ = chunk.offset + chunk.length;
          };
          scan.stop = [this] { return stop_.load(); };
          result_ = scanChunks(file, 0, file.size(), scan);
          if (stop_) {
              result_ = {}; // what it cut before it stopped stands
          }
      }) {}

OldFileScan::~OldFileScan() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

Result<std::vector<Chunk>> OldFileScan::finish() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (!result_) {
        return std::unexpected(result_.error());
    }
    return std::move(chunks_);
}

Result<std::vector<Chunk>> cutOldFile(const GameFolder& folder, const QString& path, qint64 size,
                                      const ChunkIndex& index, const OldChunkOptions& options) {
    using Chunks = std::vector<Chunk>;
    // One bit for every digest there can be.
    std::vector<bool> named(std::size_t(1) << (8 * kChunkDigestBytes));
    for (const ChunkDigest digest : index.digests) {
        named[digest] = true;
    }
    Chunks early;
    if (options.early) {
        auto chunks = options.early->finish();
        if (!chunks) {
            return fail(QStringLiteral("eski dosya okunamadı"));
        }
        std::copy_if(chunks->begin(), chunks->end(), std::back_inserter(early),
                     [&named](const Chunk& chunk) { return named[chunk.digest]; });
    }
    const qint64 start = options.early ? std::min(options.early->cutTo(), size) : 0;
    int workers = options.workers > 0 ? options.workers : QThread::idealThreadCount();
    workers =
        int(std::clamp<qint64>((size - start) / (kSegmentOverlap * 4), 1, std::max(workers, 1)));
    const auto shareFrom = [&](int share) { return start + (size - start) * share / workers; };
    const auto shareTo = [&](int share) {
        return share + 1 < workers ? shareFrom(share + 1) + kSegmentOverlap : size;
    };

    const auto cut = [&](int share) -> Result<Chunks> {
        Chunks chunks;
        QFile file;
        if (!openToScan(folder, path, file)) {
            return fail(QStringLiteral("eski dosya okunamadı"));
        }
        const qint64 to = shareTo(share);
        ChunkScan scan;
        // The last chunk of a share that stops short of the file's end is
        // cut by where the share ends, not by its content.
        scan.onChunk = [&](const Chunk& chunk) {
            if ((chunk.offset + chunk.length < to || to == size) && named[chunk.digest]) {
                chunks.push_back(chunk);
            }
        };
        scan.stop = [&options] { return isCancelled(options.cancel); };
        if (auto scanned = scanChunks(file, shareFrom(share), to, scan); !scanned) {
            return fail(QStringLiteral("eski dosya okunamadı"));
        }
        return chunks;
    };
    std::vector<std::future<Result<Chunks>>> others;
    for (int share = 1; share < workers; ++share) {
        others.push_back(std::async(std::launch::async, cut, share));
    }
    std::vector<Result<Chunks>> shares;
    shares.push_back(cut(0));
    for (auto& other : others) {
        shares.push_back(other.get());
    }
    Chunks all = std::move(early);
    for (auto& share : shares) {
        if (!share) {
            return std::unexpected(share.error());
        }
        all.insert(all.end(), share->begin(), share->end());
    }
    // Chunks that start alike are alike: content from there decides where
    // they end.
    std::stable_sort(all.begin(), all.end(),
                     [](const Chunk& a, const Chunk& b) { return a.offset < b.offset; });
    all.erase(std::unique(all.begin(), all.end(),
                          [](const Chunk& a, const Chunk& b) { return a.offset == b.offset; }),
              all.end());
    return all;
}

} // namespace bw
