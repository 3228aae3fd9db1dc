#include "core/update/delta_update.h"

#include "core/update/chunk_index.h"
#include "core/update/delta_plan.h"
#include "core/update/file_hash.h"
#include "core/update/game_path.h"
#include "core/update/http_get.h"
#include "core/update/old_file_chunks.h"
#include "platform/game_files.h"
#include "platform/replace_file.h"
#include "platform/sequential_writer.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace bw {

namespace {

// Chunks are read, checked, hashed and written this many bytes at a time:
// small enough to stay in the processor's cache from the read to the write.
constexpr qint64 kPieceBytes = 256 * 1024;

// Pieces of the old file read ahead of the one being hashed.
constexpr std::size_t kReadAhead = 4;

// What is left of a copy from the old file when the range after it is
// asked for: this much takes far less than any time-out of that request.
constexpr qint64 kAskAheadBytes = qint64(64) << 20;

Result<QByteArray> fetchIndex(QNetworkAccessManager& manager, const FileDelta& delta,
                              const DeltaOptions& options) {
    HttpGet get(manager, delta.url, options.cancel, {}, options.timeouts);
    if (auto response = get.waitForResponse(); !response) {
        return std::unexpected(response.error());
    }
    if (get.statusCode() != 200) {
        return fail(QStringLiteral("sunucu hatası: ") + get.status());
    }
    // Memory grows with what arrives, never past the listed size.
    const auto body = readBody(get, delta.size);
    if (!body) {
        return std::unexpected(body.error());
    }
    if (body->size() != delta.size) {
        return fail(QStringLiteral("parça dizini listedeki boyutta değil"));
    }
    Sha256Hasher hasher;
    if (toHex(hasher.digest(body->constData(), std::size_t(body->size()))) !=
        delta.sha256.toLower()) {
        return fail(QStringLiteral("parça dizini listedeki sha256 ile uyuşmuyor"));
    }
    return body;
}

// True when a 206 carries exactly the bytes from..to of a file of `size`
// bytes, plainly (no multipart body, no encoding).
bool isExactRange(const HttpGet& get, qint64 from, qint64 to, qint64 size) {
    const QByteArray encoding = get.header("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity") {
        return false;
    }
    static const QRegularExpression form(QStringLiteral(R"(^bytes (\d+)-(\d+)/(\d+|\*)$)"));
    const auto match = form.match(QString::fromLatin1(get.header("Content-Range").trimmed()));
    if (!match.hasMatch() || match.captured(1).toLongLong() != from ||
        match.captured(2).toLongLong() != to) {
        return false;
    }
    if (match.captured(3) != QLatin1String("*") && match.captured(3).toLongLong() != size) {
        return false;
    }
    const qint64 length = get.contentLength();
    return length < 0 || length == to - from + 1;
}

// Reads pieces of the old file on one thread and writes pieces of the part
// file on another, each in the order asked, while the calling thread checks
// and hashes them: at most kPiecesInFlight pieces of about kPieceBytes are
// under way. A failed write drops the writes after it and is told by
// finish().
class PieceIo {
  public:
    struct Piece {
        std::vector<char> data;
        qint64 readAt = -1; // where in the old file, for a read
        bool done = false;  // the read is over
        bool good = false;  // and it got every byte
    };
    using Handle = std::shared_ptr<Piece>;

    PieceIo(QFile& old, QFile& part)
        : old_(old), part_(part), reader_([this] { run(reads_); }),
          writer_([this] { run(writes_); }) {}
    ~PieceIo() { finish(); }
    PieceIo(const PieceIo&) = delete;
    PieceIo& operator=(const PieceIo&) = delete;

    // An empty piece of `size` bytes to fill, once one is free.
    Handle piece(qint64 size) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !spare_.empty() || made_ < kPiecesInFlight; });
        auto piece = std::make_shared<Piece>();
        if (spare_.empty()) {
            ++made_;
        } else {
            piece->data = std::move(spare_.back());
            spare_.pop_back();
        }
        piece->data.resize(std::size_t(size));
        return piece;
    }

    // A piece that is being filled with `size` bytes of the old file from
    // `offset`; wait() tells when they are there.
    Handle read(qint64 offset, qint64 size) {
        Handle piece = this->piece(size);
        piece->readAt = offset;
        post(reads_, piece);
        return piece;
    }

    // Waits for a read: false when the old file did not give every byte.
    bool wait(const Handle& piece) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&piece] { return piece->done; });
        return piece->good;
    }

    // Appends the piece to the part file.
    void write(Handle piece) {
        piece->readAt = -1;
        post(writes_, std::move(piece));
    }

    // Waits for everything asked; the first write error, if any.
    QString finish() {
        {
            const std::lock_guard lock(mutex_);
            closing_ = true;
            changed_.notify_all();
        }
        for (std::thread* thread : {&reader_, &writer_}) {
            if (thread->joinable()) {
                thread->join();
            }
        }
        if (error_.isEmpty() && !part_.finish()) {
            error_ = part_.errorString();
        }
        return error_;
    }

  private:
    // Enough for the checking to go on while the writer waits for the disk.
    static constexpr int kPiecesInFlight = 32;

    void post(std::deque<Handle>& jobs, Handle piece) {
        const std::lock_guard lock(mutex_);
        jobs.push_back(std::move(piece));
        changed_.notify_all();
    }

    void run(std::deque<Handle>& jobs) {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return !jobs.empty() || closing_; });
            if (jobs.empty()) {
                return;
            }
            const Handle piece = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            if (piece->readAt >= 0) {
                const auto size = qint64(piece->data.size());
                const bool good =
                    old_.seek(piece->readAt) && old_.read(piece->data.data(), size) == size;
                lock.lock();
                piece->done = true;
                piece->good = good;
            } else {
                const bool written = !error_.isEmpty() ||
                                     part_.write(piece->data.data(), qint64(piece->data.size()));
                lock.lock();
                if (!written) {
                    error_ = part_.errorString();
                }
                spare_.push_back(std::move(piece->data));
            }
            changed_.notify_all();
        }
    }

    QFile& old_;
    platform::SequentialWriter part_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Handle> reads_;
    std::deque<Handle> writes_;
    std::vector<std::vector<char>> spare_;
    int made_ = 0;
    bool closing_ = false;
    QString error_; // written by the writer alone
    std::thread reader_;
    std::thread writer_;
};

// Cuts bytes of the new file that arrive in order from a chunk boundary,
// as the generator cut them, and checks each chunk against the index: its
// digest, and where a group of the index starts. Each chunk found good is
// handed on. The bytes are to hold chunks [first, end) of the index.
class ChunkChecker {
  public:
    ChunkChecker(const ChunkIndex& index, std::size_t first, std::size_t end, qint64 offset,
                 std::function<void(const char*, std::size_t)> onGood)
        : index_(index), next_(first), end_(end), checkedTo_(offset), onGood_(std::move(onGood)) {}

    // Adds the next bytes; `last` when no more follow, so that the last
    // chunk ends with them and they must have held every chunk up to the
    // end. False once a chunk is not the index's.
    bool add(const char* data, std::size_t size, bool last) {
        pending_.insert(pending_.end(), data, data + size);
        const ChunkSizes sizes = kChunkSizes;
        const auto* bytes = reinterpret_cast<const unsigned char*>(pending_.data());
        std::size_t at = 0;
        bool good = true;
        while (at < pending_.size() && (last || pending_.size() - at >= sizes.max)) {
            const std::size_t length = cutChunk(bytes + at, pending_.size() - at, sizes);
            const qint64 end = checkedTo_ + qint64(length);
            if (next_ >= end_ || chunkDigest(bytes + at, length) != index_.digests[next_] ||
                !endsRight(end)) {
                good = false;
                break;
            }
            onGood_(pending_.data() + at, length);
            ++next_;
            checkedTo_ = end;
            at += length;
        }
        pending_.erase(pending_.begin(), pending_.begin() + qsizetype(at));
        return good && (!last || next_ == end_);
    }

    std::size_t next() const { return next_; }
    qint64 checkedTo() const { return checkedTo_; }

  private:
    // Whether chunk next_ ending at `end` fits the group bounds and the
    // file's size.
    bool endsRight(qint64 end) const {
        const std::size_t after = next_ + 1;
        if (after == index_.count()) {
            return end == index_.fileSize;
        }
        return after % kChunkGroup != 0 || end == index_.groupStart(after / kChunkGroup);
    }

    const ChunkIndex& index_;
    std::size_t next_;
    const std::size_t end_;
    qint64 checkedTo_;
    std::function<void(const char*, std::size_t)> onGood_;
    std::vector<char> pending_;
};

// Builds the new file in the part file, span by span in order.
class Assembly {
  public:
    Assembly(const ChunkIndex& index, QFile& old, QFile& part, const DeltaOptions& options)
        : index_(index), old_(old), part_(part), options_(options) {}

    // Keeps the chunks at the start of the part file that are the index's;
    // the rest of it goes. The part is written from there on.
    Result<void> keepVerifiedStart() {
        const qint64 size = std::min(part_.size(), index_.fileSize);
        ChunkChecker checker = this->checker(index_.count());
        std::vector<char> buffer(static_cast<std::size_t>(kPieceBytes));
        for (qint64 at = 0; at < size && part_.seek(at);) {
            const qint64 n = part_.read(buffer.data(), std::min(kPieceBytes, size - at));
            at += std::max<qint64>(n, 0);
            if (n <= 0 || !checker.add(buffer.data(), std::size_t(n), at == index_.fileSize)) {
                break;
            }
        }
        next_ = checker.next();
        done_ = checker.checkedTo();
        if ((part_.size() != done_ && !part_.resize(done_)) || !part_.seek(done_)) {
            return fail(QStringLiteral("yazma hatası: ") + part_.errorString());
        }
        io_.emplace(old_, part_);
        report();
        return {};
    }

    // Copies `length` bytes of the old file from `from`: read a few pieces
    // ahead of their hashing. These bytes had the chunks' digests when the
    // old file was cut; should it have changed since, the whole digest
    // tells.
    // `nearEnd` is called once when at most kAskAheadBytes are left.
    Result<void> copy(qint64 from, qint64 length, std::size_t endChunk,
                      const std::function<void()>& nearEnd) {
        std::deque<PieceIo::Handle> reads;
        bool near = false;
        for (qint64 asked = 0, copied = 0; copied < length;) {
            if (isCancelled(options_.cancel)) {
                return failCancelledRun();
            }
            if (!near && length - copied <= kAskAheadBytes) {
                near = true;
                nearEnd();
            }
            for (; asked < length && reads.size() < kReadAhead;) {
                const qint64 n = std::min(kPieceBytes, length - asked);
                reads.push_back(io_->read(from + asked, n));
                asked += n;
            }
            PieceIo::Handle piece = std::move(reads.front());
            reads.pop_front();
            if (!io_->wait(piece)) {
                return fail(QStringLiteral("eski dosya okunurken değişti"));
            }
            whole_.add(piece->data.data(), piece->data.size());
            copied += qint64(piece->data.size());
            append(std::move(piece));
        }
        next_ = endChunk;
        return {};
    }

    // A piece of up to `size` bytes to fill with fetched bytes and hand to
    // appendFetched().
    PieceIo::Handle piece(qint64 size) { return io_->piece(std::min(kPieceBytes, size)); }

    // Appends fetched bytes; their chunks are checked by `checker`, which
    // adds them to the whole file's digest.
    Result<void> appendFetched(PieceIo::Handle piece, ChunkChecker& checker, bool last) {
        if (!checker.add(piece->data.data(), piece->data.size(), last)) {
            return fail(QStringLiteral("parça listedeki özetle uyuşmuyor"));
        }
        append(std::move(piece));
        next_ = checker.next();
        return {};
    }

    // A checker of chunks from the next one up to `end`.
    ChunkChecker checker(std::size_t end) {
        return ChunkChecker(index_, next_, end, done_,
                            [this](const char* data, std::size_t n) { whole_.add(data, n); });
    }

    // Waits for the writes; the whole file's digest once they all succeeded.
    Result<QString> finish() {
        if (const QString error = io_->finish(); !error.isEmpty()) {
            return fail(QStringLiteral("yazma hatası: ") + error);
        }
        return toHex(whole_.finish());
    }

    std::size_t next() const { return next_; }
    qint64 done() const { return done_; }

  private:
    void append(PieceIo::Handle piece) {
        done_ += qint64(piece->data.size());
        io_->write(std::move(piece));
        report();
    }

    void report() {
        if (options_.onBytes) {
            options_.onBytes(done_, index_.fileSize);
        }
    }

    const ChunkIndex& index_;
    QFile& old_;
    QFile& part_;
    const DeltaOptions& options_;
    Sha256Hasher whole_;
    std::size_t next_ = 0;
    qint64 done_ = 0;
    std::optional<PieceIo> io_; // once the kept start is known
};

// Asks for `length` bytes of the file from `from` with one range request.
std::unique_ptr<HttpGet> askRange(QNetworkAccessManager& manager, const QString& url, qint64 from,
                                  qint64 length, const DeltaOptions& options) {
    const QList<std::pair<QByteArray, QByteArray>> headers = {
        {"Range",
         "bytes=" + QByteArray::number(from) + '-' + QByteArray::number(from + length - 1)},
        {"Accept-Encoding", "identity"}};
    return std::make_unique<HttpGet>(manager, url, options.cancel, headers, options.timeouts);
}

// Reads the answer to askRange() into the assembly: the chunks up to
// `endChunk`.
Result<void> readRange(HttpGet& get, qint64 fileSize, Assembly& assembly, qint64 from,
                       qint64 length, std::size_t endChunk) {
    if (auto response = get.waitForResponse(); !response) {
        return std::unexpected(response.error());
    }
    if (get.statusCode() != 206 || !isExactRange(get, from, from + length - 1, fileSize)) {
        return fail(QStringLiteral("sunucu aralık isteğini istendiği gibi yanıtlamadı: ") +
                    get.status());
    }
    ChunkChecker checker = assembly.checker(endChunk);
    for (qint64 done = 0; done < length;) {
        PieceIo::Handle piece = assembly.piece(length - done);
        const auto bytes = qint64(piece->data.size());
        for (qint64 got = 0; got < bytes;) {
            const auto n = get.read(piece->data.data() + got, bytes - got);
            if (!n) {
                return std::unexpected(n.error());
            }
            if (*n == 0) {
                return fail(QStringLiteral("aralık yanıtı erken bitti"));
            }
            got += *n;
        }
        done += bytes;
        if (auto appended = assembly.appendFetched(std::move(piece), checker, done == length);
            !appended) {
            return appended;
        }
    }
    char extra;
    const auto n = get.read(&extra, 1);
    if (!n || *n != 0) {
        return fail(QStringLiteral("aralık yanıtı istenenden uzun"));
    }
    return {};
}

// The plan of the new file while the old file is cut: each span as soon
// as the chunks cut so far decide it.
class CutAndPlan {
  public:
    CutAndPlan(const GameFolder& folder, const QString& path, const ChunkIndex& index,
               const CancelToken* cancel)
        : planner_(index), cut_(std::in_place, folder, path, index, cancel) {}

    // The next span, waiting for the cut as long as it takes, or not at all
    // (`wait` false: nothing when none is decided yet). Nothing when all
    // were given.
    Result<std::optional<DeltaSpan>> next(bool wait) {
        for (;;) {
            auto span = planner_.next();
            if (!span || *span || planner_.done() || !cut_) {
                return span;
            }
            std::vector<Chunk> chunks;
            const auto progress = cut_->take(chunks, wait ? planner_.wantedCut() : 0);
            if (!progress) {
                return std::unexpected(progress.error());
            }
            planner_.addOld(chunks, progress->cutTo, progress->complete);
            if (!wait) {
                return planner_.next();
            }
        }
    }

    // Ends the cut: the old file is let go.
    void stop() { cut_.reset(); }

  private:
    DeltaPlanner planner_;
    std::optional<OldFileCut> cut_;
};

} // namespace

Result<DeltaOutcome> updateByDelta(const GameFolder& folder, const FileEntry& entry,
                                   const QString& path, const DeltaOptions& options) {
    if (!entry.delta) {
        return fail(QStringLiteral("listede parça dizini yok"));
    }
    const FileDelta& delta = *entry.delta;
    if (delta.size <= 0 || delta.size > kMaxChunkIndexBytes || !isSha256Hex(delta.sha256)) {
        return fail(QStringLiteral("listedeki parça dizini kullanılamaz"));
    }
    // The old file, opened once the one safe way (no link, a plain file):
    // the thread that cuts it and the copying below read it by the same name.
    QFile old;
    if (!platform::openGameFile(folder, path, platform::GameFileMode::Read, old).isEmpty()) {
        return fail(QStringLiteral("eski dosya yok"));
    }
    std::unique_ptr<QNetworkAccessManager> own;
    QNetworkAccessManager* manager = options.manager;
    if (!manager) {
        own = std::make_unique<QNetworkAccessManager>();
        manager = own.get();
    }

    DeltaOutcome outcome;
    const auto bytes = fetchIndex(*manager, delta, options);
    if (!bytes) {
        return fail(QStringLiteral("parça dizini alınamadı"), bytes.error());
    }
    outcome.fetched += bytes->size();
    outcome.requests += 1;
    const auto index = readChunkIndex(*bytes);
    if (!index) {
        return std::unexpected(index.error());
    }
    if (entry.size >= 0 && index->fileSize != entry.size) {
        return fail(QStringLiteral("parça dizini dosyanın başka bir sürümüne ait"));
    }
    // The old file is cut on a thread of its own while the new file is
    // built from what is cut so far.
    CutAndPlan plan(folder, path, *index, options.cancel);
    auto first = plan.next(true);
    if (!first) {
        return std::unexpected(first.error());
    }

    // A part left by an earlier run is continued when it is a plain file of
    // ours alone; anything else at its name is replaced. No part is made
    // when nothing could be taken from the old file.
    const QString partial = path + kPartialSuffix;
    QFile part;
    if (!platform::openGameFile(folder, partial, platform::GameFileMode::Resume, part).isEmpty()) {
        if (!*first || ((*first)->fetched() && (*first)->length == index->fileSize)) {
            return fail(QStringLiteral("eski dosyada kullanılacak parça yok"));
        }
        if (const QString error =
                platform::openGameFile(folder, partial, platform::GameFileMode::Create, part);
            !error.isEmpty()) {
            return fail(QStringLiteral("dosya oluşturulamadı: %1: %2").arg(path, error));
        }
    }
    // The part is rewritten from here on: a whole-file download's way of
    // continuing it no longer holds.
    platform::removeGameFile(folder, partial + kResumeDataSuffix);

    Assembly assembly(*index, old, part, options);
    if (auto kept = assembly.keepVerifiedStart(); !kept) {
        return std::unexpected(kept.error());
    }
    outcome.reused += assembly.done();

    // The next range is asked for while the end of the copy before it goes
    // on, so that its answer is on its way when the copy ends.
    std::unique_ptr<HttpGet> ahead;
    for (std::optional<DeltaSpan> pending = *first;;) {
        if (!pending) {
            auto next = plan.next(true);
            if (!next) {
                return std::unexpected(next.error());
            }
            if (!*next) {
                break;
            }
            pending = *next;
        }
        DeltaSpan span = *pending;
        pending.reset();
        if (span.endChunk <= assembly.next()) {
            continue;
        }
        // What the part already holds of it is kept.
        const qint64 kept = assembly.done() - span.offset;
        if (kept < 0 || kept >= span.length) {
            return fail(QStringLiteral("parça dizini eski dosyayla uyuşmuyor"));
        }
        span.offset += kept;
        span.length -= kept;
        if (!span.fetched()) {
            const auto askNext = [&] {
                // Only when the cut so far decides it: the copy goes on.
                if (auto next = plan.next(false); next && *next) {
                    pending = *next;
                    if (pending->fetched()) {
                        ahead = askRange(*manager, entry.url, pending->offset, pending->length,
                                         options);
                    }
                }
            };
            if (auto copied =
                    assembly.copy(span.oldOffset + kept, span.length, span.endChunk, askNext);
                !copied) {
                return std::unexpected(copied.error());
            }
            outcome.reused += span.length;
            continue;
        }
        if (isCancelled(options.cancel)) {
            return failCancelledRun();
        }
        const auto get = ahead ? std::move(ahead)
                               : askRange(*manager, entry.url, span.offset, span.length, options);
        if (auto fetched =
                readRange(*get, index->fileSize, assembly, span.offset, span.length, span.endChunk);
            !fetched) {
            return fail(QStringLiteral("aralık alınamadı"), fetched.error());
        }
        outcome.fetched += span.length;
        outcome.requests += 1;
    }
    const auto digest = assembly.finish();
    if (!digest) {
        return std::unexpected(digest.error());
    }
    plan.stop();
    old.close();
    part.close();

    if (*digest != entry.sha256.toLower()) {
        platform::removeGameFile(folder, partial);
        return fail(QStringLiteral("parçalardan kurulan dosya listedeki sha256 ile uyuşmuyor"));
    }
    if (const QString error = platform::replaceFile(folder, partial, path); !error.isEmpty()) {
        platform::removeGameFile(folder, partial);
        return fail(QStringLiteral("dosya oluşturulamadı: %1: %2").arg(path, error));
    }
    outcome.size = index->fileSize;
    return outcome;
}

} // namespace bw
