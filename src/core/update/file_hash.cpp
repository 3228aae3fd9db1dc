#include "core/update/file_hash.h"

#include "platform/game_files.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <memory>
#include <openssl/evp.h>
#include <vector>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#endif

namespace bw {

namespace {

// Large reads keep the per-call overhead far below the cost of the digest.
constexpr qint64 kHashChunk = 1 << 20;

// The window the system is asked to read ahead of the hashing.
constexpr qint64 kReadAheadBytes = qint64(16) << 20;

} // namespace

QString computeFileHash(const QString& path) {
    return computeFileHash(path, {}, {});
}

bool readFileThrough(QFile& file, const std::function<void(const char*, qint64)>& onBlock,
                     const std::function<bool()>& stop) {
    const qint64 size = file.size();
#ifdef Q_OS_LINUX
    // The system reads a window ahead while the bytes before it are used,
    // from the start, so that a cold file keeps the disk and the core busy.
    ::posix_fadvise(file.handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
    qint64 askedTo = 0;
    const auto readAhead = [&file, &askedTo, size](qint64 done) {
        if (askedTo < size && done + kReadAheadBytes / 2 >= askedTo) {
            ::posix_fadvise(file.handle(), askedTo, kReadAheadBytes, POSIX_FADV_WILLNEED);
            askedTo += kReadAheadBytes;
        }
    };
#else
    const auto readAhead = [](qint64) {};
#endif
    // Sized to the file, so that a game folder of many small files does not
    // allocate and clear a whole chunk for each of them.
    const qint64 chunk = std::clamp<qint64>(size + 1, 4096, kHashChunk);
    std::vector<char> buffer(static_cast<size_t>(chunk));
    qint64 done = 0;
    for (;;) {
        if (stop && stop()) {
            return false;
        }
        readAhead(done);
        const qint64 n = file.read(buffer.data(), chunk);
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        onBlock(buffer.data(), n);
        done += n;
    }
}

namespace {

QString hashOpenFile(QFile& file, const std::function<void(qint64, qint64)>& onBytes,
                     const std::function<bool()>& stop) {
    Sha256Hasher hasher;
    const qint64 size = file.size();
    qint64 done = 0;
    const bool read = readFileThrough(
        file,
        [&](const char* data, qint64 n) {
            hasher.add(data, size_t(n));
            done += n;
            if (onBytes) {
                onBytes(done, size);
            }
        },
        stop);
    return read ? toHex(hasher.finish()) : QString();
}

} // namespace

QString computeFileHash(const QString& path, const std::function<void(qint64, qint64)>& onBytes,
                        const std::function<bool()>& stop) {
    // Only plain files are read: opening a FIFO would wait for a writer that
    // never comes, and a device never ends. Anything else counts as
    // unreadable, so that a plain file replaces it.
    QFile file(path);
    if (path.isEmpty() || !QFileInfo(path).isFile() ||
        !file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        return {};
    }
    return hashOpenFile(file, onBytes, stop);
}

QString computeGameFileHash(const GameFolder& folder, const QString& path,
                            const std::function<void(qint64, qint64)>& onBytes,
                            const std::function<bool()>& stop) {
    QFile file;
    if (!platform::openGameFile(folder, path, platform::GameFileMode::Read, file).isEmpty()) {
        return {};
    }
    return hashOpenFile(file, onBytes, stop);
}

void prefetchGameFile(const GameFolder& folder, const QString& path) {
#ifdef Q_OS_LINUX
    QFile file;
    if (platform::openGameFile(folder, path, platform::GameFileMode::Read, file).isEmpty()) {
        ::posix_fadvise(file.handle(), 0, kReadAheadBytes, POSIX_FADV_WILLNEED);
    }
#else
    Q_UNUSED(folder);
    Q_UNUSED(path);
#endif
}

bool isSha256Hex(const QString& text) {
    return isHexText(text, 64);
}

bool isHexText(const QString& text, qsizetype digits) {
    if (text.size() != digits) {
        return false;
    }
    for (const QChar c : text) {
        const bool hex = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                         (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                         (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!hex) {
            return false;
        }
    }
    return true;
}

struct Sha256Hasher::Context {
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() {
        EVP_MD_CTX_free(ctx);
        EVP_MD_free(md);
    }
};

Sha256Hasher::Sha256Hasher() : context_(std::make_unique<Context>()) {
    reset();
}

Sha256Hasher::~Sha256Hasher() = default;

void Sha256Hasher::reset() {
    EVP_DigestInit_ex(context_->ctx, context_->md, nullptr);
}

void Sha256Hasher::add(const void* data, std::size_t size) {
    EVP_DigestUpdate(context_->ctx, data, size);
}

Sha256Digest Sha256Hasher::finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->ctx, digest.data(), &length);
    return digest;
}

Sha256Digest Sha256Hasher::digest(const void* data, std::size_t size) {
    reset();
    add(data, size);
    return finish();
}

QString toHex(const Sha256Digest& digest) {
    return QString::fromLatin1(
        QByteArray::fromRawData(reinterpret_cast<const char*>(digest.data()), 32).toHex());
}

QString Sha256Hasher::hex() const {
    Sha256Hasher copy;
    EVP_MD_CTX_copy_ex(copy.context_->ctx, context_->ctx);
    return toHex(copy.finish());
}

} // namespace bw
