/*
 * Hashes files on a thread pool ahead of the caller. start queues a job and adds its bytes to the
 * total. The worker records progress and its digest under the shared mutex and wakes waiters on
 * changed_. take waits for the job of a given entry and removes it. forget and the destructor end
 * jobs early through each job's atomic stop flag. forget, and take on a mismatched path, wait
 * until the worker has finished, and jobs_ and bytesAhead_ change only under mutex_.
 */
#include "core/update/hash_ahead.h"

#include "core/update/file_hash.h"

#include <algorithm>
#include <atomic>

namespace bw {

struct HashAhead::Job {
    qsizetype index = 0;
    QString path;
    qint64 size = 0;
    // Set by the owner to end the hash early and read by the worker's stop callback without the
    // mutex, hence atomic.
    std::atomic<bool> stop{false};
    // Guarded by the mutex:
    qint64 done = 0;
    bool finished = false;
    QString digest;
};

HashAhead::HashAhead(GameFolder folder, int workers, std::function<bool()> stopped)
    : folder_(std::move(folder)), workers_(workers), stopped_(std::move(stopped)) {
    if (workers_ > 0) {
        // With no workers the pool is left as it is; hasRoom then always refuses, so nothing
        // starts.
        pool_.setMaxThreadCount(workers_);
    }
}

HashAhead::~HashAhead() {
    {
        const std::lock_guard lock(mutex_);
        for (const auto& job : jobs_) {
            // Every job is told to stop under the lock, then the pool is joined so no worker
            // outlives the mutex and folder it uses.
            job->stop = true;
        }
    }
    pool_.waitForDone();
}

bool HashAhead::idle() const {
    const std::lock_guard lock(mutex_);
    return jobs_.empty();
}

bool HashAhead::hasRoom(qint64 size) const {
    const std::lock_guard lock(mutex_);
    if (workers_ == 0 || qsizetype(jobs_.size()) >= 2 * qsizetype(workers_)) {
        return false;
    }
    // An empty queue always has room, so a single file larger than kMaxBytesAhead can still be
    // hashed ahead; otherwise the byte total must stay within the limit.
    return jobs_.empty() || bytesAhead_ + size <= kMaxBytesAhead;
}

void HashAhead::start(qsizetype index, const QString& path, qint64 size) {
    auto job = std::make_shared<Job>();
    job->index = index;
    job->path = path;
    job->size = size;
    {
        const std::lock_guard lock(mutex_);
        jobs_.push_back(job);
        bytesAhead_ += size;
    }
    prefetchGameFile(folder_, path);
    // The job is captured by shared_ptr, so it survives being erased from jobs_ before the worker
    // ends.
    pool_.start([this, job] {
        const QString digest = computeGameFileHash(
            folder_, job->path,
            [this, &job](qint64 done, qint64) {
                const std::lock_guard lock(mutex_);
                job->done = done;
                changed_.notify_all();
            },
            [this, &job] { return job->stop.load() || (stopped_ && stopped_()); });
        const std::lock_guard lock(mutex_);
        job->digest = digest;
        job->finished = true;
        changed_.notify_all();
    });
}

void HashAhead::dropLocked(std::unique_lock<std::mutex>& lock,
                           std::deque<std::shared_ptr<Job>>::iterator it) {
    const std::shared_ptr<Job> job = *it;
    jobs_.erase(it);
    bytesAhead_ -= job->size;
    job->stop = true;
    // The worker lets go of the file before anyone writes it.
    changed_.wait(lock, [&job] { return job->finished; });
}

std::optional<QString> HashAhead::take(qsizetype index, const QString& path,
                                       const std::function<void(qint64, qint64)>& onBytes) {
    std::unique_lock lock(mutex_);
    const auto it = std::find_if(jobs_.begin(), jobs_.end(),
                                 [index](const auto& job) { return job->index == index; });
    if (it == jobs_.end()) {
        return std::nullopt;
    }
    const std::shared_ptr<Job> job = *it;
    if (job->path != path) {
        dropLocked(lock, it);
        return std::nullopt;
    }
    qint64 reported = 0;
    // Progress is reported with the mutex released, so the callback never holds up the worker's
    // updates; the state is checked again before any wait.
    while (!job->finished) {
        if (job->done != reported && onBytes) {
            reported = job->done;
            lock.unlock();
            onBytes(reported, job->size);
            lock.lock();
            continue;
        }
        changed_.wait(lock);
    }
    // The earlier iterator is not reused because the lock was released and jobs_ may have changed
    // meanwhile.
    jobs_.erase(std::find(jobs_.begin(), jobs_.end(), job));
    bytesAhead_ -= job->size;
    return job->digest;
}

void HashAhead::forget(const QString& path) {
    std::unique_lock lock(mutex_);
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        if ((*it)->path == path) {
            dropLocked(lock, it);
            // dropLocked releases the lock while it waits, so the scan restarts from the front
            // instead of keeping an iterator.
            it = jobs_.begin();
        } else {
            ++it;
        }
    }
}

} // namespace bw
