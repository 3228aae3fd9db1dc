#pragma once

#include "base/error.h"
#include "base/game_folder.h"
#include "core/cancel_token.h"
#include "core/update/chunk_index.h"

#include <QString>
#include <atomic>
#include <thread>
#include <vector>

namespace bw {

// Starts cutting the file at `path` into chunks on a worker thread at once,
// while the caller still hashes it to see whether it changed: an update
// from it after that finds much of the work done. The worker runs at the
// lowest priority, on what the cores have to spare. Stopped and joined when it
// goes (when the file had not changed after all). Any fault of it (the file
// not there, not readable) is only seen by the update, which then falls back.
class OldFileScan {
  public:
    OldFileScan(const GameFolder& folder, const QString& path);
    ~OldFileScan();
    OldFileScan(const OldFileScan&) = delete;
    OldFileScan& operator=(const OldFileScan&) = delete;

    // Stops the scan and waits for it: the chunks it cut, which end at a
    // boundary (cutTo()) that a scan from there finds as well.
    Result<std::vector<Chunk>> finish();
    qint64 cutTo() const { return cutTo_; }

  private:
    qint64 cutTo_ = 0;
    std::atomic<bool> stop_{false};

    std::vector<Chunk> chunks_;
    Result<void> result_;
    std::thread thread_; // last: it starts once the rest is there
};

struct OldChunkOptions {
    // Workers that cut and hash the old file; 0 picks one per processor core.
    int workers = 0;
    // A scan started while the file was hashed: the workers take on from
    // where it got to.
    OldFileScan* early = nullptr;
    const CancelToken* cancel = nullptr;
};

// The chunks of the old file at `path` of `size` bytes whose digests
// `index` names (memory follows the index, not the old file), by offset: the
// file is cut on workers, one share each of what an early scan has not cut
// yet. Each runs on past its share into the next one, whose first chunks
// start at an arbitrary place until they meet: any chunk cut is the content
// it names, so overlapping ones do no harm, and the file's own chunks are
// all there.
Result<std::vector<Chunk>> cutOldFile(const GameFolder& folder, const QString& path, qint64 size,
                                      const ChunkIndex& index, const OldChunkOptions& options);

} // namespace bw
