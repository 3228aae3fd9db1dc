/*
 * Builds, stores and reads chunk indexes, which describe a file as content-defined chunks for
 * delta updates. scanChunks reads a byte range in large blocks with two buffers, cuts them with
 * cutChunk and reports each chunk with a 3-byte digest. It can also hand every block to a helper
 * thread while the block is being cut. indexFile uses this to fill a ChunkIndex and to compute
 * SHA-256 and XXH64 in the same read. writeChunkIndex and readChunkIndex convert between the index
 * and its binary form. chunkIndexWriter puts these together as a file-list hasher that writes the
 * index beside each large file.
 */
#include "core/update/chunk_index.h"

#include "core/update/file_hash.h"
#include "core/update/xxh64.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#endif

namespace bw {

namespace {

constexpr char kMagic[8] = {'\x89', 'B', 'W', 'I', 'D', 'X', '\r', '\n'};
constexpr quint32 kVersion = 3;
constexpr qsizetype kHeaderBytes = 40;
constexpr qsizetype kGroupBytes = 4;
constexpr qsizetype kDigestBytes = qsizetype(kChunkDigestBytes);
// A group's byte length is written as a u32, so even 64 chunks of the largest size must fit in it.
static_assert(kChunkGroup * kChunkSizes.max <= 0xffffffffu);

// Bytes read at a time while cutting a file.
constexpr qint64 kScanBlock = qint64(4) << 20;

void putU32(QByteArray& out, quint32 value) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void putU64(QByteArray& out, quint64 value) {
    char bytes[8];
    qToLittleEndian(value, bytes);
    out.append(bytes, 8);
}

// Rounds up: 130 chunks give 3 groups (64, 64 and 2).
std::size_t groupCount(std::size_t chunks) {
    return (chunks + kChunkGroup - 1) / kChunkGroup;
}

// A thread that runs one job at a time beside the caller.
class AsideThread {
  public:
    // thread_ is the last member, so the mutex, condition and flags already exist when run()
    // starts.
    AsideThread() : thread_([this] { run(); }) {}
    // The thread returns as soon as it sees quit_, so a job posted but not yet taken is dropped.
    ~AsideThread() {
        {
            const std::lock_guard lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    AsideThread(const AsideThread&) = delete;
    AsideThread& operator=(const AsideThread&) = delete;

    // Replaces any job not yet taken; scanChunks calls wait() between posts, so at most one block
    // is ever handled at a time.
    void post(std::function<void()> job) {
        const std::lock_guard lock(mutex_);
        job_ = std::move(job);
        changed_.notify_all();
    }
    // Waits until the job is done.
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !job_ && !running_; });
    }

  private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return job_ || quit_; });
            if (quit_) {
                return;
            }
            // The job is taken out and the lock is released while it runs, so post and wait can
            // still take the mutex.
            const std::function<void()> job = std::move(job_);
            job_ = nullptr;
            running_ = true;
            lock.unlock();
            job();
            lock.lock();
            running_ = false;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> job_;
    bool running_ = false;
    bool quit_ = false;
    std::thread thread_;
};

} // namespace

ChunkDigest chunkDigest(const void* data, std::size_t size) {
    // Keeps the low 8 * 3 = 24 bits of the hash.
    return ChunkDigest(xxh64(data, size) & ((quint64(1) << (8 * kChunkDigestBytes)) - 1));
}

void ChunkIndex::add(const Chunk& chunk) {
    // Chunks must come in file order: groups start at chunks 0, 64, 128 and so on, and fileSize
    // becomes the end of the last chunk added.
    if (count() % kChunkGroup == 0) {
        groupStarts.push_back(chunk.offset);
    }
    digests.push_back(chunk.digest);
    fileSize = chunk.offset + chunk.length;
}

QByteArray writeChunkIndex(const ChunkIndex& index) {
    const std::size_t groups = groupCount(index.count());
    QByteArray out;
    out.reserve(kHeaderBytes + kGroupBytes * qsizetype(groups) +
                kDigestBytes * qsizetype(index.count()));
    out.append(kMagic, sizeof kMagic);
    putU32(out, kVersion);
    putU32(out, kChunkSizes.min);
    putU32(out, kChunkSizes.avg);
    putU32(out, kChunkSizes.max);
    putU64(out, quint64(index.fileSize));
    putU64(out, quint64(index.count()));
    for (std::size_t g = 0; g < groups; ++g) {
        // For the last group, groupStart(g + 1) is the file size, so every group is stored as a
        // length rather than an offset.
        putU32(out, quint32(index.groupStart(g + 1) - index.groupStart(g)));
    }
    for (const ChunkDigest digest : index.digests) {
        char bytes[4];
        qToLittleEndian(digest, bytes);
        // Only the first 3 of the 4 little-endian bytes are written: the digest's low 24 bits.
        out.append(bytes, kDigestBytes);
    }
    return out;
}

Result<ChunkIndex> readChunkIndex(const QByteArray& bytes) {
    // The header is 40 bytes: magic at 0, version at 8, min/avg/max at 12, 16 and 20, file size at
    // 24 and chunk count at 32.
    if (bytes.size() < kHeaderBytes || std::memcmp(bytes.constData(), kMagic, 8) != 0) {
        return fail(QStringLiteral("parça dizini tanınmadı"));
    }
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    if (qFromLittleEndian<quint32>(p + 8) != kVersion) {
        return fail(QStringLiteral("parça dizininin sürümü desteklenmiyor"));
    }
    const ChunkSizes sizes{qFromLittleEndian<quint32>(p + 12), qFromLittleEndian<quint32>(p + 16),
                           qFromLittleEndian<quint32>(p + 20)};
    if (sizes != kChunkSizes) {
        return fail(QStringLiteral("parça dizini başka parça boyutlarıyla yazılmış"));
    }
    const auto inconsistent = [] { return fail(QStringLiteral("parça dizini tutarsız")); };
    const quint64 fileSize = qFromLittleEndian<quint64>(p + 24);
    const quint64 count = qFromLittleEndian<quint64>(p + 32);
    // The count is checked against the bytes present before anything is
    // allocated for it.
    if (count > quint64((bytes.size() - kHeaderBytes) / kDigestBytes)) {
        return inconsistent();
    }
    const std::size_t groups = groupCount(std::size_t(count));
    // The length must match exactly. An empty file has no chunks, and any non-empty file has at
    // least one.
    if (kHeaderBytes + kGroupBytes * qsizetype(groups) + kDigestBytes * qsizetype(count) !=
            bytes.size() ||
        (count == 0) != (fileSize == 0)) {
        return inconsistent();
    }
    ChunkIndex index;
    index.fileSize = qint64(fileSize);
    index.groupStarts.reserve(groups);
    qint64 offset = 0;
    const uchar* at = p + kHeaderBytes;
    for (std::size_t g = 0; g < groups; ++g, at += kGroupBytes) {
        // Every chunk but the file's last is of min to max bytes.
        const bool last = g + 1 == groups;
        // The last group holds the rest: with 130 chunks, group 2 has 130 - 128 = 2.
        const quint64 chunks = last ? count - g * kChunkGroup : kChunkGroup;
        const quint64 length = qFromLittleEndian<quint32>(at);
        // The file's final chunk may be as short as 1 byte. So a last group of 2 chunks must hold
        // at least min + 1 bytes, and a full group at least 64 * min bytes.
        const quint64 least = last ? (chunks - 1) * sizes.min + 1 : chunks * sizes.min;
        if (length < least || length > chunks * sizes.max) {
            return inconsistent();
        }
        index.groupStarts.push_back(offset);
        offset += qint64(length);
    }
    if (offset != index.fileSize) {
        return inconsistent();
    }
    index.digests.resize(std::size_t(count));
    for (ChunkDigest& digest : index.digests) {
        // Rebuilds each 3-byte little-endian digest.
        digest = quint32(at[0]) | quint32(at[1]) << 8 | quint32(at[2]) << 16;
        at += kDigestBytes;
    }
    return index;
}

Result<void> scanChunks(QFile& file, qint64 from, qint64 to, const ChunkScan& scan) {
    const ChunkSizes sizes = kChunkSizes;
    if (!file.seek(from)) {
        return fail(QStringLiteral("dosya okunamadı"));
    }
    // Two buffers: the next block is read into one while the other is cut
    // (and seen aside).
    std::vector<unsigned char> buffers[2] = {
        std::vector<unsigned char>(size_t(kScanBlock) + sizes.max),
        std::vector<unsigned char>(size_t(kScanBlock) + sizes.max)};
    int current = 0;
    std::vector<Chunk> chunks;
    std::size_t have = 0;   // bytes at the front of the buffer, not yet cut
    qint64 position = from; // file offset of the buffer's first byte
    qint64 readTo = from;
    // Reads the next block behind the `kept` bytes at the front of `into`.
    const auto readBlock = [&](std::vector<unsigned char>& into, std::size_t kept) -> qint64 {
        // Never reads past `to`. The last block can be shorter than kScanBlock.
        const qint64 want = std::min(kScanBlock, to - readTo);
        char* block = reinterpret_cast<char*>(into.data() + kept);
        qint64 got = 0;
        while (got < want) {
            const qint64 n = file.read(block + got, want - got);
            // Zero or a negative count means the file ended before `to` or could not be read.
            if (n <= 0) {
                return -1;
            }
            got += n;
        }
        readTo += got;
        return got;
    };
    // One thread aside for the whole scan: a new one for every block would
    // often start on the same core and stay there for much of the block.
    std::optional<AsideThread> aside;
    if (scan.onBlock) {
        aside.emplace();
    }
    // An empty range (from == to) reads nothing; the loop is skipped and no chunks are reported.
    qint64 got = readTo < to ? readBlock(buffers[current], 0) : 0;
    if (got < 0) {
        return fail(QStringLiteral("dosya okunamadı"));
    }
    have = std::size_t(got);
    while (got > 0) {
        unsigned char* const data = buffers[current].data();
        // Points at the bytes read last, which follow the uncut bytes carried over from the
        // previous block.
        const char* const block = reinterpret_cast<const char*>(data + have - std::size_t(got));
        const bool end = readTo == to;
        if (aside) {
            aside->post([&scan, block, got] { scan.onBlock(block, got); });
        }
        chunks.clear();
        std::size_t start = 0;
        bool stopped = false;
        // Before the end, a chunk is cut only while at least max bytes remain, so cutChunk never
        // decides a boundary on a short window. At the end, everything is cut and the final chunk
        // may be short.
        while (start < have && (end || have - start >= sizes.max)) {
            if (scan.stop && scan.stop()) {
                stopped = true;
                break;
            }
            const std::size_t length = cutChunk(data + start, have - start, sizes);
            chunks.push_back(
                {position + qint64(start), quint32(length), chunkDigest(data + start, length)});
            start += length;
        }
        // What is left uncut goes to the front of the other buffer, and the
        // next block after it, while the block is still seen aside.
        std::vector<unsigned char>& next = buffers[1 - current];
        const std::size_t left = have - start;
        // The carry-over goes into the other buffer, because the helper thread may still be
        // reading the block in the current one.
        std::memcpy(next.data(), data + start, left);
        // No read follows a stop or the end; got 0 then ends the outer loop.
        got = !stopped && !end ? readBlock(next, left) : 0;
        if (aside) {
            // Waits before anything can return or reuse this buffer, because the helper thread
            // reads it in place.
            aside->wait();
        }
        if (stopped) {
            return fail(QStringLiteral("durduruldu"));
        }
        if (got < 0) {
            return fail(QStringLiteral("dosya okunamadı"));
        }
        // A block's chunks are reported only after the whole block was cut without a stop, so a
        // stopped block reports none of them.
        for (const Chunk& chunk : chunks) {
            scan.onChunk(chunk);
        }
        have = left + std::size_t(std::max<qint64>(got, 0));
        // The next buffer starts at the first uncut byte.
        position += qint64(start);
        current = 1 - current;
    }
    return {};
}

Result<IndexedFile> indexFile(const QString& path) {
    QFile file(path);
    // Refuses directories and other non-regular paths before opening.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        return fail(QStringLiteral("dosya okunamadı: %1").arg(path));
    }
#ifdef Q_OS_LINUX
    ::posix_fadvise(file.handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    IndexedFile result;
    Sha256Hasher whole;
    Xxh64Hasher quick;
    ChunkScan scan;
    scan.onChunk = [&](const Chunk& chunk) { result.index.add(chunk); };
    scan.onBlock = [&](const char* data, qint64 size) {
        whole.add(data, std::size_t(size));
        quick.add(data, std::size_t(size));
    };
    // The whole file is scanned; a file that shrinks while it is read fails in readBlock.
    if (const auto scanned = scanChunks(file, 0, file.size(), scan); !scanned) {
        return fail(QStringLiteral("dosya okunamadı: %1").arg(path));
    }
    result.sha256 = toHex(whole.finish());
    result.xxh64 = quick.finish();
    return result;
}

FileListHasher chunkIndexWriter(qint64 minSize) {
    return [minSize](const QString& path, FileEntry& entry) -> Result<void> {
        // Below minSize only the SHA-256 is set; `size` and `delta` stay as they were. An empty
        // hash means the file could not be read.
        if (QFileInfo(path).size() < minSize) {
            entry.sha256 = computeFileHash(path);
            if (entry.sha256.isEmpty()) {
                return fail(QStringLiteral("dosya okunamadı: %1").arg(path));
            }
            return {};
        }
        const auto indexed = indexFile(path);
        if (!indexed) {
            return std::unexpected(indexed.error());
        }
        const QByteArray bytes = writeChunkIndex(indexed->index);
        const QString indexPath = path + kChunkIndexSuffix;
        // QSaveFile writes a temporary file and replaces the index only on commit, so a failed
        // write leaves any old index in place.
        QSaveFile file(indexPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() ||
            !file.commit()) {
            return fail(
                QStringLiteral("dosya yazılamadı: %1: %2").arg(indexPath, file.errorString()));
        }
        Sha256Hasher hasher;
        entry.sha256 = indexed->sha256;
        entry.size = indexed->index.fileSize;
        // The delta names the index's URL, the SHA-256 and size of the index bytes, and the whole
        // file's XXH64.
        entry.delta = FileDelta{entry.url + kChunkIndexSuffix,
                                toHex(hasher.digest(bytes.constData(), std::size_t(bytes.size()))),
                                bytes.size(), indexed->xxh64};
        return {};
    };
}

} // namespace bw
