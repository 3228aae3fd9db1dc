#pragma once

#include "base/error.h"
#include "core/update/chunker.h"
#include "core/update/file_hash.h"
#include "core/update/file_list.h"

#include <QByteArray>
#include <QLatin1StringView>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <vector>

class QFile;

namespace bw {

// The chunk index of a listed file lies beside it as `path + kChunkIndexSuffix`.
inline constexpr QLatin1StringView kChunkIndexSuffix(".bwidx");

// The largest chunk index a client reads (enough for a file of about 39 GB);
// a list that names a larger one is updated by whole-file downloads.
inline constexpr qint64 kMaxChunkIndexBytes = qint64(32) << 20;

// A chunk is known by its length and the first bytes of its SHA-256. Two
// chunks of other content alike in both are a chance of about one in 2^48
// per pair of the same length, and the whole file's SHA-256 still decides.
inline constexpr std::size_t kChunkDigestBytes = 6;
using ChunkDigest = std::array<unsigned char, kChunkDigestBytes>;

ChunkDigest chunkDigest(Sha256Hasher& hasher, const void* data, std::size_t size);

struct Chunk {
    qint64 offset = 0; // in the file
    quint32 length = 0;
    ChunkDigest digest{};
};

// The length and digest of a chunk in one number, to look chunks up by.
inline quint64 chunkKey(const Chunk& chunk) {
    quint64 key = chunk.length;
    for (const unsigned char byte : chunk.digest) {
        key = key << 8 | byte;
    }
    return key;
}

// A file cut into content-defined chunks, each with its digest.
struct ChunkIndex {
    ChunkSizes sizes = kChunkSizes;
    qint64 fileSize = 0;
    std::vector<Chunk> chunks;
};

// The binary form, all numbers little-endian:
//   8 bytes  magic "\x89BWIDX\r\n"
//   u32      format version (2)
//   u32 x 3  the chunker's min, average and max chunk sizes
//   u64      the file's size
//   u64      the number of chunks
//   then per chunk: u16 length, the first 6 bytes of its content's SHA-256.
QByteArray writeChunkIndex(const ChunkIndex& index);

// Reads the binary form. Refused unless it is complete and consistent: the
// magic and version, the sizes this client cuts with, every length within
// the chunker's limits and all of them adding up to the file's size.
Result<ChunkIndex> readChunkIndex(const QByteArray& bytes);

// Cuts the bytes of `file` from `from` up to `to` into chunks, the first one
// starting at `from`, and reports each (offset in the file) with its digest.
// `onBlock`, when given, also sees every block as it is read, on another
// thread while the block is being cut. Fails when the file ends early or
// cannot be read, or when `stop` says so (checked between chunks; the
// chunks of a block are reported together, so that those reported before a
// stop end at a boundary).
struct ChunkScan {
    std::function<void(const Chunk&)> onChunk;
    std::function<void(const char*, qint64)> onBlock;
    std::function<bool()> stop;
};
Result<void> scanChunks(QFile& file, qint64 from, qint64 to, const ChunkScan& scan);

// The file's SHA-256 (lower-case hex) and chunk index from one read of it.
struct IndexedFile {
    QString sha256;
    ChunkIndex index;
};
Result<IndexedFile> indexFile(const QString& path);

// Files of at least this size get a chunk index unless told otherwise.
inline constexpr qint64 kDefaultDeltaMinSize = qint64(4) << 20;

// The file list hasher that publishes chunk indexes: a file of at least
// `minSize` bytes gets its index written beside it (path +
// kChunkIndexSuffix, replaced in one step) and its entry `size` and `delta`
// (the index's address is the file's with the suffix); smaller files are
// only hashed.
FileListHasher chunkIndexWriter(qint64 minSize);

} // namespace bw
