#include "core/update/old_file_chunks.h"

#include "platform/game_files.h"
#include "platform/thread_priority.h"

#include <QFile>
#include <QThread>
#include <algorithm>
#include <future>
#include <unordered_map>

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

Result<std::vector<qint64>> findOldChunks(const GameFolder& folder, const QString& path,
                                          qint64 size, const ChunkIndex& index,
                                          const OldChunkOptions& options) {
    std::unordered_map<quint64, std::size_t> wanted; // by chunkKey()
    wanted.reserve(index.chunks.size());
    for (std::size_t i = 0; i < index.chunks.size(); ++i) {
        wanted.emplace(chunkKey(index.chunks[i]), i);
    }
    using Found = std::vector<std::pair<std::size_t, qint64>>;
    const auto lookUp = [&wanted](const Chunk& chunk, Found& found) {
        if (const auto it = wanted.find(chunkKey(chunk)); it != wanted.end()) {
            found.emplace_back(it->second, chunk.offset);
        }
    };
    Found early;
    if (options.early) {
        const auto chunks = options.early->finish();
        if (!chunks) {
            return fail(QStringLiteral("eski dosya okunamadı"));
        }
        for (const Chunk& chunk : *chunks) {
            lookUp(chunk, early);
        }
    }
    const qint64 start = options.early ? std::min(options.early->cutTo(), size) : 0;
    int workers = options.workers > 0 ? options.workers : QThread::idealThreadCount();
    workers =
        int(std::clamp<qint64>((size - start) / (kSegmentOverlap * 4), 1, std::max(workers, 1)));
    const auto shareFrom = [&](int share) { return start + (size - start) * share / workers; };
    const auto shareTo = [&](int share) {
        return share + 1 < workers ? shareFrom(share + 1) + kSegmentOverlap : size;
    };

    const auto cut = [&](int share) -> Result<Found> {
        Found found;
        QFile file;
        if (!openToScan(folder, path, file)) {
            return fail(QStringLiteral("eski dosya okunamadı"));
        }
        ChunkScan scan;
        scan.onChunk = [&](const Chunk& chunk) { lookUp(chunk, found); };
        scan.stop = [&options] { return isCancelled(options.cancel); };
        if (auto scanned = scanChunks(file, shareFrom(share), shareTo(share), scan); !scanned) {
            return fail(QStringLiteral("eski dosya okunamadı"));
        }
        return found;
    };
    std::vector<std::future<Result<Found>>> others;
    for (int share = 1; share < workers; ++share) {
        others.push_back(std::async(std::launch::async, cut, share));
    }
    std::vector<Result<Found>> shares;
    shares.push_back(std::move(early));
    shares.push_back(cut(0));
    for (auto& other : others) {
        shares.push_back(other.get());
    }

    std::vector<qint64> where(index.chunks.size(), -1);
    for (const auto& share : shares) {
        if (!share) {
            return std::unexpected(share.error());
        }
        for (const auto& [chunk, offset] : *share) {
            if (where[chunk] < 0) {
                where[chunk] = offset;
            }
        }
    }
    // Chunks of the same content (a run of zeros) are all found at once.
    for (std::size_t i = 0; i < index.chunks.size(); ++i) {
        where[i] = where[wanted.at(chunkKey(index.chunks[i]))];
    }
    return where;
}

} // namespace bw
