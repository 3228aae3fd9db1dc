#include "core/update/chunk_index.h"

#include "core/update/file_hash.h"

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
constexpr quint32 kVersion = 2;
constexpr qsizetype kHeaderBytes = 40;
constexpr qsizetype kEntryBytes = 2 + qsizetype(kChunkDigestBytes);
static_assert(kChunkSizes.max <= 0xffff);

// Bytes read at a time while cutting a file.
constexpr qint64 kScanBlock = qint64(4) << 20;

void putU16(QByteArray& out, quint16 value) {
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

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

// A thread that takes one job at a time, and the share of a block's chunks
// it is to hash, known once they are cut.
class AsideThread {
  public:
    AsideThread() : thread_([this] { run(); }) {}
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

    void post(std::function<void()> job) {
        const std::lock_guard lock(mutex_);
        job_ = std::move(job);
        split_.reset();
        changed_.notify_all();
    }
    void setSplit(std::size_t split) {
        const std::lock_guard lock(mutex_);
        split_ = split;
        changed_.notify_all();
    }
    // For the job: waits for setSplit().
    std::size_t split() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return split_.has_value(); });
        return *split_;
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
    std::optional<std::size_t> split_;
    bool running_ = false;
    bool quit_ = false;
    std::thread thread_;
};

} // namespace

ChunkDigest chunkDigest(Sha256Hasher& hasher, const void* data, std::size_t size) {
    const Sha256Digest whole = hasher.digest(data, size);
    ChunkDigest digest;
    std::copy_n(whole.begin(), kChunkDigestBytes, digest.begin());
    return digest;
}

QByteArray writeChunkIndex(const ChunkIndex& index) {
    QByteArray out;
    out.reserve(kHeaderBytes + kEntryBytes * qsizetype(index.chunks.size()));
    out.append(kMagic, sizeof kMagic);
    putU32(out, kVersion);
    putU32(out, index.sizes.min);
    putU32(out, index.sizes.avg);
    putU32(out, index.sizes.max);
    putU64(out, quint64(index.fileSize));
    putU64(out, quint64(index.chunks.size()));
    for (const Chunk& chunk : index.chunks) {
        putU16(out, quint16(chunk.length));
        out.append(reinterpret_cast<const char*>(chunk.digest.data()), kChunkDigestBytes);
    }
    return out;
}

Result<ChunkIndex> readChunkIndex(const QByteArray& bytes) {
    if (bytes.size() < kHeaderBytes || std::memcmp(bytes.constData(), kMagic, 8) != 0) {
        return fail(QStringLiteral("parça dizini tanınmadı"));
    }
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    if (qFromLittleEndian<quint32>(p + 8) != kVersion) {
        return fail(QStringLiteral("parça dizininin sürümü desteklenmiyor"));
    }
    ChunkIndex index;
    index.sizes = {qFromLittleEndian<quint32>(p + 12), qFromLittleEndian<quint32>(p + 16),
                   qFromLittleEndian<quint32>(p + 20)};
    if (index.sizes != kChunkSizes) {
        return fail(QStringLiteral("parça dizini başka parça boyutlarıyla yazılmış"));
    }
    const quint64 fileSize = qFromLittleEndian<quint64>(p + 24);
    const quint64 count = qFromLittleEndian<quint64>(p + 32);
    // The count is checked against the bytes present before anything is
    // allocated for it.
    if (count > quint64((bytes.size() - kHeaderBytes) / kEntryBytes) ||
        qsizetype(count) * kEntryBytes != bytes.size() - kHeaderBytes ||
        fileSize > quint64(count) * index.sizes.max || (count == 0) != (fileSize == 0)) {
        return fail(QStringLiteral("parça dizini tutarsız"));
    }
    index.fileSize = qint64(fileSize);
    index.chunks.resize(size_t(count));
    qint64 offset = 0;
    for (quint64 i = 0; i < count; ++i) {
        const uchar* entry = p + kHeaderBytes + qsizetype(i) * kEntryBytes;
        Chunk& chunk = index.chunks[size_t(i)];
        chunk.offset = offset;
        chunk.length = qFromLittleEndian<quint16>(entry);
        std::memcpy(chunk.digest.data(), entry + 2, kChunkDigestBytes);
        const bool last = i + 1 == count;
        if (chunk.length == 0 || chunk.length > index.sizes.max ||
            (!last && chunk.length < index.sizes.min)) {
            return fail(QStringLiteral("parça dizini tutarsız"));
        }
        offset += chunk.length;
    }
    if (offset != index.fileSize) {
        return fail(QStringLiteral("parça dizini tutarsız"));
    }
    return index;
}

Result<void> scanChunks(QFile& file, qint64 from, qint64 to, const ChunkScan& scan) {
    const ChunkSizes sizes = kChunkSizes;
    if (!file.seek(from)) {
        return fail(QStringLiteral("dosya okunamadı"));
    }
    // Two buffers: the next block is read into one while the chunks of the
    // other are still being hashed aside.
    std::vector<unsigned char> buffers[2] = {
        std::vector<unsigned char>(size_t(kScanBlock) + sizes.max),
        std::vector<unsigned char>(size_t(kScanBlock) + sizes.max)};
    int current = 0;
    std::vector<Chunk> chunks;
    Sha256Hasher hasher;
    Sha256Hasher asideHasher;
    std::size_t have = 0;   // bytes at the front of the buffer, not yet cut
    qint64 position = from; // file offset of the buffer's first byte
    qint64 readTo = from;
    const auto stopped = [&scan] { return scan.stop && scan.stop(); };
    // Reads the next block behind the `kept` bytes at the front of `into`.
    const auto readBlock = [&](std::vector<unsigned char>& into, std::size_t kept) -> qint64 {
        const qint64 want = std::min(kScanBlock, to - readTo);
        char* block = reinterpret_cast<char*>(into.data() + kept);
        qint64 got = 0;
        while (got < want) {
            const qint64 n = file.read(block + got, want - got);
            if (n <= 0) {
                return -1;
            }
            got += n;
        }
        readTo += got;
        return got;
    };
    // False when told to stop half way (checked between chunks when asked).
    const auto hashChunks = [&](const unsigned char* data, std::size_t first, std::size_t last,
                                Sha256Hasher& with, bool mayStop) {
        for (std::size_t i = first; i < last; ++i) {
            if (mayStop && stopped()) {
                return false;
            }
            Chunk& chunk = chunks[i];
            chunk.digest = chunkDigest(with, data + (chunk.offset - position), chunk.length);
        }
        return true;
    };
    // One thread aside for the whole scan: a new one for every block would
    // often start on the same core and stay there for much of the block.
    std::optional<AsideThread> aside;
    if (scan.onBlock) {
        aside.emplace();
    }
    qint64 got = readTo < to ? readBlock(buffers[current], 0) : 0;
    if (got < 0) {
        return fail(QStringLiteral("dosya okunamadı"));
    }
    have = std::size_t(got);
    while (got > 0) {
        if (stopped()) {
            return fail(QStringLiteral("durduruldu"));
        }
        unsigned char* const data = buffers[current].data();
        const char* const block = reinterpret_cast<const char*>(data + have - std::size_t(got));
        const bool end = readTo == to;
        // The chunks are cut first and hashed after. A block reader aside
        // (the whole file's digest) runs while they are cut and then hashes
        // the last share of them, so that two cores share the work.
        if (aside) {
            aside->post([&, block, got, data] {
                scan.onBlock(block, got);
                const std::size_t first = aside->split(); // once the chunks are cut
                hashChunks(data, first, chunks.size(), asideHasher, false);
            });
        }
        chunks.clear();
        std::size_t start = 0;
        while (start < have && (end || have - start >= sizes.max)) {
            const std::size_t length = cutChunk(data + start, have - start, sizes);
            chunks.push_back({position + qint64(start), quint32(length), {}});
            start += length;
        }
        const std::size_t split = aside ? chunks.size() / 2 : chunks.size();
        if (aside) {
            aside->setSplit(split);
        }
        const bool hashed = hashChunks(data, 0, split, hasher, true);
        // What is left uncut goes to the front of the other buffer, and the
        // next block after it, while the chunks aside are still hashed.
        std::vector<unsigned char>& next = buffers[1 - current];
        const std::size_t left = have - start;
        std::memcpy(next.data(), data + start, left);
        got = hashed && !end ? readBlock(next, left) : 0;
        if (aside) {
            aside->wait();
        }
        if (!hashed) {
            return fail(QStringLiteral("durduruldu"));
        }
        if (got < 0) {
            return fail(QStringLiteral("dosya okunamadı"));
        }
        for (const Chunk& chunk : chunks) {
            scan.onChunk(chunk);
        }
        have = left + std::size_t(std::max<qint64>(got, 0));
        position += qint64(start);
        current = 1 - current;
    }
    return {};
}

Result<IndexedFile> indexFile(const QString& path) {
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        return fail(QStringLiteral("dosya okunamadı: %1").arg(path));
    }
#ifdef Q_OS_LINUX
    ::posix_fadvise(file.handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    IndexedFile result;
    result.index.fileSize = file.size();
    Sha256Hasher whole;
    ChunkScan scan;
    scan.onChunk = [&](const Chunk& chunk) { result.index.chunks.push_back(chunk); };
    scan.onBlock = [&](const char* data, qint64 size) { whole.add(data, std::size_t(size)); };
    if (const auto scanned = scanChunks(file, 0, result.index.fileSize, scan); !scanned) {
        return fail(QStringLiteral("dosya okunamadı: %1").arg(path));
    }
    result.sha256 = toHex(whole.finish());
    return result;
}

FileListHasher chunkIndexWriter(qint64 minSize) {
    return [minSize](const QString& path, FileEntry& entry) -> Result<void> {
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
        QSaveFile file(indexPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() ||
            !file.commit()) {
            return fail(
                QStringLiteral("dosya yazılamadı: %1: %2").arg(indexPath, file.errorString()));
        }
        Sha256Hasher hasher;
        entry.sha256 = indexed->sha256;
        entry.size = indexed->index.fileSize;
        entry.delta = FileDelta{entry.url + kChunkIndexSuffix,
                                toHex(hasher.digest(bytes.constData(), std::size_t(bytes.size()))),
                                bytes.size()};
        return {};
    };
}

} // namespace bw
