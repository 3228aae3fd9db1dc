#pragma once

#include "base/error.h"
#include "core/update/chunker.h"
#include "core/update/file_list.h"

#include <QByteArray>
#include <QLatin1StringView>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QFile;

namespace bw {

// The chunk index of a listed file lies beside it as `path + kChunkIndexSuffix`.
inline constexpr QLatin1StringView kChunkIndexSuffix(".bwidx");

// The largest chunk index a client reads (enough for a file of about 50 GB);
// a list that names a larger one is updated by whole-file downloads.
inline constexpr qint64 kMaxChunkIndexBytes = qint64(32) << 20;

// A chunk is known by the low bytes of its content's XXH64. That is enough
// to find it again: an unchanged chunk is taken from the old file only when
// it follows another one found there, or when the next chunk follows it
// there too, so that a chance likeness needs two digests at once; a chunk
// fetched is cut again and checked against its digest, and the whole
// file's SHA-256 still decides before it is installed.
inline constexpr std::size_t kChunkDigestBytes = 3;
using ChunkDigest = quint32;

ChunkDigest chunkDigest(const void* data, std::size_t size);

struct Chunk {
    qint64 offset = 0; // in the file
    quint32 length = 0;
    ChunkDigest digest = 0;
};

// The index gives a chunk's offset only every kChunkGroup chunks: the
// lengths of the chunks the old file has are known from it, and a run of
// chunks it lacks lies between what it has and the group's bounds.
inline constexpr std::size_t kChunkGroup = 64;

// A file cut into content-defined chunks, each with its digest.
struct ChunkIndex {
    qint64 fileSize = 0;
    std::vector<ChunkDigest> digests; // of each chunk, in order
    // Where chunk kChunkGroup * g starts, for each group g.
    std::vector<qint64> groupStarts;

    std::size_t count() const { return digests.size(); }
    // Where group g starts; the file's size past the last group.
    qint64 groupStart(std::size_t g) const {
        return g < groupStarts.size() ? groupStarts[g] : fileSize;
    }
    // Adds the next chunk of the file (the index's builder).
    void add(const Chunk& chunk);
};

// The binary form, all numbers little-endian:
//   8 bytes  magic "\x89BWIDX\r\n"
//   u32      format version (3)
//   u32 x 3  the chunker's min, average and max chunk sizes
//   u64      the file's size
//   u64      the number of chunks, n
//   u32 x ceil(n / 64)  the bytes of each group of 64 chunks
//   then per chunk: the low 3 bytes of its content's XXH64.
QByteArray writeChunkIndex(const ChunkIndex& index);

// Reads the binary form. Refused unless it is complete and consistent: the
// magic and version, the sizes this client cuts with, every group's bytes
// within what its chunks can hold and all of them adding up to the file's
// size.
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

// The file's SHA-256 (lower-case hex), XXH64 and chunk index from one read
// of it.
struct IndexedFile {
    QString sha256;
    quint64 xxh64 = 0;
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
