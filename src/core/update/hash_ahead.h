#pragma once

#include "base/game_folder.h"

#include <QString>
#include <QThreadPool>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace bw {

// Reads and hashes the files of coming entries on worker threads while the
// run still reports one entry at a time, in list order. Bounded: at most
// two files per worker and kMaxBytesAhead bytes are started and not yet
// taken. Workers belong to the object and are stopped and joined when it
// goes.
class HashAhead {
  public:
    static constexpr qint64 kMaxBytesAhead = qint64(256) << 20;

    // Hashes files of `folder`; `workers` 0 disables it; `stopped` ends every
    // job early (a cancelled run).
    HashAhead(GameFolder folder, int workers, std::function<bool()> stopped);
    ~HashAhead();
    HashAhead(const HashAhead&) = delete;
    HashAhead& operator=(const HashAhead&) = delete;

    bool enabled() const { return workers_ > 0; }
    // Whether no file is being hashed ahead (the workers are free).
    bool idle() const;
    // Whether one more file of `size` bytes may start now.
    bool hasRoom(qint64 size) const;
    void start(qsizetype index, const QString& path, qint64 size);
    // The digest of `path` for entry `index` when it was started ahead:
    // waits for it, reporting its bytes as they are read. Nothing when it was
    // not started (or was forgotten).
    std::optional<QString> take(qsizetype index, const QString& path,
                                const std::function<void(qint64, qint64)>& onBytes);
    // Stops and drops every job on `path`, before the file is replaced.
    void forget(const QString& path);

  private:
    struct Job;
    void dropLocked(std::unique_lock<std::mutex>& lock,
                    std::deque<std::shared_ptr<Job>>::iterator it);

    GameFolder folder_;
    int workers_;
    std::function<bool()> stopped_;
    QThreadPool pool_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Job>> jobs_; // started and not yet taken, in list order
    qint64 bytesAhead_ = 0;
};

} // namespace bw
