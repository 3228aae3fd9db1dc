#include "core/update/delta_update.h"

#include "core/update/chunk_index.h"
#include "core/update/file_hash.h"
#include "core/update/game_path.h"
#include "core/update/http_get.h"
#include "core/update/old_file_chunks.h"
#include "platform/game_files.h"
#include "platform/replace_file.h"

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

// Reads pieces of the old file and writes pieces of the part file on a
// thread of its own, in the order asked, while the calling thread checks and
// hashes them: at most kPiecesInFlight pieces of about kPieceBytes are under
// way. A failed write drops the writes after it and is told by finish().
class PieceIo {
  public:
    struct Piece {
        std::vector<char> data;
        qint64 readAt = -1; // where in the old file, for a read
        bool done = false;  // the read is over
        bool good = false;  // and it got every byte
    };
    using Handle = std::shared_ptr<Piece>;

    PieceIo(QFile& old, QFile& part) : old_(old), part_(part), thread_([this] { run(); }) {}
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
        post(piece);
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
        post(std::move(piece));
    }

    // Waits for everything asked; the first write error, if any.
    QString finish() {
        {
            const std::lock_guard lock(mutex_);
            closing_ = true;
            changed_.notify_all();
        }
        if (thread_.joinable()) {
            thread_.join();
        }
        return error_;
    }

  private:
    static constexpr int kPiecesInFlight = 8;

    void post(Handle piece) {
        const std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(piece));
        changed_.notify_all();
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return !jobs_.empty() || closing_; });
            if (jobs_.empty()) {
                return;
            }
            const Handle piece = std::move(jobs_.front());
            jobs_.pop_front();
            const auto size = qint64(piece->data.size());
            lock.unlock();
            if (piece->readAt >= 0) {
                const bool good =
                    old_.seek(piece->readAt) && old_.read(piece->data.data(), size) == size;
                lock.lock();
                piece->done = true;
                piece->good = good;
            } else {
                const bool written =
                    !error_.isEmpty() || part_.write(piece->data.data(), size) == size;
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
    QFile& part_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Handle> jobs_;
    std::vector<std::vector<char>> spare_;
    int made_ = 0;
    bool closing_ = false;
    QString error_; // written by the thread alone
    std::thread thread_;
};

// Builds the new file in the part file, chunk by chunk in order.
class Assembly {
  public:
    Assembly(const ChunkIndex& index, QFile& old, QFile& part, const DeltaOptions& options)
        : index_(index), old_(old), part_(part), options_(options) {}

    // Keeps the chunks at the start of the part file that match the index;
    // the rest of it goes. The part is written from there on.
    Result<void> keepVerifiedStart() {
        const qint64 size = part_.size();
        std::vector<char> buffer;
        while (next_ < index_.chunks.size()) {
            const std::size_t end = pieceEnd(next_);
            const qint64 bytes = spanBytes(next_, end);
            if (done_ + bytes > size) {
                break;
            }
            buffer.resize(std::size_t(bytes));
            if (!part_.seek(done_) || part_.read(buffer.data(), bytes) != bytes) {
                break;
            }
            const std::size_t good = matching(buffer.data(), next_, end);
            whole_.add(buffer.data(), std::size_t(spanBytes(next_, next_ + good)));
            done_ += spanBytes(next_, next_ + good);
            next_ += good;
            if (next_ != end) {
                break;
            }
        }
        if (!part_.resize(done_) || !part_.seek(done_)) {
            return fail(QStringLiteral("yazma hatası: ") + part_.errorString());
        }
        io_.emplace(old_, part_);
        report();
        return {};
    }

    // A piece for the chunks [first, end) (about kPieceBytes at most), to
    // fill and hand to append().
    PieceIo::Handle piece(std::size_t first, std::size_t end) {
        return io_->piece(spanBytes(first, end));
    }

    // A piece for the chunks [first, end), being read from `offset` of the
    // old file, to hand to append().
    PieceIo::Handle readOld(qint64 offset, std::size_t first, std::size_t end) {
        return io_->read(offset, spanBytes(first, end));
    }

    // Appends chunks [first, end) whose content is `piece`, each checked
    // against its digest (unless `checked` already), and adds them to the
    // whole file's digest before they are written.
    Result<void> append(PieceIo::Handle piece, std::size_t first, std::size_t end, bool checked) {
        if (piece->readAt >= 0 && !io_->wait(piece)) {
            return fail(QStringLiteral("eski dosya okunurken değişti"));
        }
        const std::vector<char>& data = piece->data;
        if (!checked && matching(data.data(), first, end) != end - first) {
            return fail(QStringLiteral("parça listedeki sha256 ile uyuşmuyor"));
        }
        whole_.add(data.data(), data.size());
        done_ += qint64(data.size());
        next_ = end;
        io_->write(std::move(piece));
        report();
        return {};
    }

    // Waits for the writes; the whole file's digest once they all succeeded.
    Result<QString> finish() {
        if (const QString error = io_->finish(); !error.isEmpty()) {
            return fail(QStringLiteral("yazma hatası: ") + error);
        }
        return toHex(whole_.finish());
    }

    // The end of a piece of chunks starting at `first`: about kPieceBytes.
    std::size_t pieceEnd(std::size_t first, std::size_t limit = SIZE_MAX) const {
        limit = std::min(limit, index_.chunks.size());
        std::size_t end = first + 1;
        qint64 bytes = index_.chunks[first].length;
        while (end < limit && bytes + index_.chunks[end].length <= kPieceBytes) {
            bytes += index_.chunks[end++].length;
        }
        return end;
    }

    qint64 spanBytes(std::size_t first, std::size_t end) const {
        if (first == end) {
            return 0;
        }
        const Chunk& last = index_.chunks[end - 1];
        return last.offset + last.length - index_.chunks[first].offset;
    }

    std::size_t next() const { return next_; }
    qint64 done() const { return done_; }

  private:
    // How many of the chunks [first, end), laid out in `data`, match.
    std::size_t matching(const char* data, std::size_t first, std::size_t end) {
        const char* at = data;
        for (std::size_t i = first; i < end; ++i) {
            const Chunk& chunk = index_.chunks[i];
            if (chunkDigest(check_, at, chunk.length) != chunk.digest) {
                return i - first;
            }
            at += chunk.length;
        }
        return end - first;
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
    Sha256Hasher check_;
    std::size_t next_ = 0;
    qint64 done_ = 0;
    std::optional<PieceIo> io_; // once the kept start is known
};

// Fetches chunks [first, end) with one range request into the assembly.
Result<void> fetchRange(QNetworkAccessManager& manager, const QString& url, const ChunkIndex& index,
                        Assembly& assembly, std::size_t first, std::size_t end,
                        const DeltaOptions& options) {
    const qint64 from = index.chunks[first].offset;
    const qint64 to = from + assembly.spanBytes(first, end) - 1;
    const QList<std::pair<QByteArray, QByteArray>> headers = {
        {"Range", "bytes=" + QByteArray::number(from) + '-' + QByteArray::number(to)},
        {"Accept-Encoding", "identity"}};
    HttpGet get(manager, url, options.cancel, headers, options.timeouts);
    if (auto response = get.waitForResponse(); !response) {
        return std::unexpected(response.error());
    }
    if (get.statusCode() != 206 || !isExactRange(get, from, to, index.fileSize)) {
        return fail(QStringLiteral("sunucu aralık isteğini istendiği gibi yanıtlamadı: ") +
                    get.status());
    }
    while (first < end) {
        const std::size_t batch = assembly.pieceEnd(first, end);
        PieceIo::Handle piece = assembly.piece(first, batch);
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
        if (auto appended = assembly.append(std::move(piece), first, batch, false); !appended) {
            return appended;
        }
        first = batch;
    }
    char extra;
    const auto n = get.read(&extra, 1);
    if (!n || *n != 0) {
        return fail(QStringLiteral("aralık yanıtı istenenden uzun"));
    }
    return {};
}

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
    // the workers that cut it and the copying below read it by the same name.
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
    const auto where = findOldChunks(folder, path, old.size(), *index,
                                     {options.workers, options.early, options.cancel});
    if (!where) {
        return std::unexpected(where.error());
    }
    const std::size_t count = index->chunks.size();
    const auto reusableAt = [&](std::size_t i) { return (*where)[i] >= 0; };

    // A part left by an earlier run is continued when it is a plain file of
    // ours alone; anything else at its name is replaced. No part is made
    // when nothing could be taken from the old file.
    const QString partial = path + kPartialSuffix;
    QFile part;
    if (!platform::openGameFile(folder, partial, platform::GameFileMode::Resume, part).isEmpty()) {
        if (std::none_of(where->begin(), where->end(), [](qint64 offset) { return offset >= 0; })) {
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

    for (std::size_t next = assembly.next(); next < count; next = assembly.next()) {
        if (isCancelled(options.cancel)) {
            return failCancelledRun();
        }
        if (reusableAt(next)) {
            // A run of chunks that lie one after another in the old file too,
            // read a few pieces ahead of their hashing. These bytes had the
            // chunks' digests when the old file was cut; should it have
            // changed since, the whole digest below tells.
            std::size_t end = next + 1;
            while (end < count &&
                   (*where)[end] == (*where)[end - 1] + index->chunks[end - 1].length) {
                ++end;
            }
            std::deque<std::pair<PieceIo::Handle, std::size_t>> reads; // and their first chunk
            for (std::size_t asked = next; assembly.next() < end;) {
                if (isCancelled(options.cancel)) {
                    return failCancelledRun();
                }
                for (; asked < end && reads.size() < kReadAhead;) {
                    const std::size_t last = assembly.pieceEnd(asked, end);
                    reads.emplace_back(assembly.readOld((*where)[asked], asked, last), asked);
                    asked = last;
                }
                const auto [piece, first] = std::move(reads.front());
                reads.pop_front();
                const std::size_t last = reads.empty() ? asked : reads.front().second;
                if (auto appended = assembly.append(piece, first, last, true); !appended) {
                    return std::unexpected(appended.error());
                }
            }
            outcome.reused += assembly.spanBytes(next, end);
            continue;
        }
        // Missing chunks, and those between them when the gap is small.
        std::size_t end = next + 1;
        for (;;) {
            while (end < count && !reusableAt(end)) {
                ++end;
            }
            std::size_t after = end;
            qint64 gap = 0;
            while (after < count && reusableAt(after) && gap <= kMaxRangeGap) {
                gap += index->chunks[after++].length;
            }
            if (after == end || after == count || gap > kMaxRangeGap) {
                break;
            }
            end = after;
        }
        const qint64 before = assembly.done();
        if (auto fetched = fetchRange(*manager, entry.url, *index, assembly, next, end, options);
            !fetched) {
            return fail(QStringLiteral("aralık alınamadı"), fetched.error());
        }
        outcome.fetched += assembly.done() - before;
        outcome.requests += 1;
    }
    const auto digest = assembly.finish();
    if (!digest) {
        return std::unexpected(digest.error());
    }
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
