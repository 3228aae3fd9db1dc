#pragma once

#include "base/game_folder.h"

#include <QString>
#include <array>
#include <cstddef>
#include <functional>
#include <memory>

class QFile;

namespace bw {

// The SHA-256 of the file's bytes as 64 lower-case hex digits, read in large
// chunks; the empty text when the file cannot be opened or read to its end,
// or is not a plain file (a FIFO, a device, a folder).
QString computeFileHash(const QString& path);

// computeFileHash with a report after every chunk (bytes read so far, file
// size) and a condition to stop early on (checked before every chunk); a
// stopped hash is the empty text.
QString computeFileHash(const QString& path, const std::function<void(qint64, qint64)>& onBytes,
                        const std::function<bool()>& stop);

// computeFileHash for the file `path` of the game folder, opened through
// game_files.h: a link, or anything but a regular file, hashes as the empty
// text.
QString computeGameFileHash(const GameFolder& folder, const QString& path,
                            const std::function<void(qint64, qint64)>& onBytes,
                            const std::function<bool()>& stop);

// Reads `file` from where it stands to its end in blocks of up to 1 MiB
// (less for a small file), the system reading ahead where it can, and hands
// each block to `onBlock`. False when a read fails or `stop` says so
// (checked before every block).
bool readFileThrough(QFile& file, const std::function<void(const char*, qint64)>& onBlock,
                     const std::function<bool()>& stop);

// Asks the system to start reading the beginning of a game file that is
// about to be hashed (a hint; nothing happens where it is not supported).
void prefetchGameFile(const GameFolder& folder, const QString& path);

// True when `text` is 64 hex digits (either letter case).
bool isSha256Hex(const QString& text);
// True when `text` is `digits` hex digits (either letter case).
bool isHexText(const QString& text, qsizetype digits);

using Sha256Digest = std::array<unsigned char, 32>;

// SHA-256 with one context reused for many inputs.
class Sha256Hasher {
  public:
    Sha256Hasher();
    ~Sha256Hasher();
    Sha256Hasher(const Sha256Hasher&) = delete;
    Sha256Hasher& operator=(const Sha256Hasher&) = delete;

    Sha256Digest digest(const void* data, std::size_t size);
    // Streaming use: reset, add any number of times, then finish.
    void reset();
    void add(const void* data, std::size_t size);
    Sha256Digest finish();
    // The digest of what was added so far, in hex; more may be added after.
    QString hex() const;

  private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// 64 lower-case hex digits.
QString toHex(const Sha256Digest& digest);

} // namespace bw
