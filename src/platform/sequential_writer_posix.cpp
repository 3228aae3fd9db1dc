#include "platform/sequential_writer.h"

#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace bw::platform {

namespace {

// What O_DIRECT asks of offsets, lengths and memory (every disk's logical
// block divides it).
constexpr qint64 kBlock = 4096;
// Bytes gathered before they are written: large writes keep the disk busy.
constexpr qint64 kGatherBytes = qint64(8) << 20;

qint64 alignDown(qint64 n) {
    return n & ~(kBlock - 1);
}

} // namespace

struct SequentialWriter::State {
    explicit State(QFile& f)
        : file(f), fd(f.handle()), flags(::fcntl(fd, F_GETFL)),
          buffer(static_cast<char*>(std::aligned_alloc(kBlock, kGatherBytes))) {}
    ~State() {
        if (flags >= 0) {
            ::fcntl(fd, F_SETFL, flags);
        }
        std::free(buffer);
    }

    // Whether the descriptor writes past the cache; false when the system
    // does not have it or refused it once.
    bool setDirect(bool on) {
#ifdef O_DIRECT
        if (on && !directAllowed) {
            return false;
        }
        if (on != direct) {
            if (flags < 0 || ::fcntl(fd, F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT) != 0) {
                directAllowed = directAllowed && !on;
                return false;
            }
            direct = on;
        }
        return direct;
#else
        Q_UNUSED(on);
        return false;
#endif
    }

    // Writes `n` bytes from `p` at `offset`: past the cache when asked and
    // possible (`p`, `offset` and `n` aligned), else plainly.
    bool put(const char* p, qint64 n, qint64 offset, bool wantDirect) {
        bool viaDirect = wantDirect && setDirect(true);
        while (n > 0) {
            if (!viaDirect) {
                setDirect(false);
            }
            const ssize_t r = ::pwrite(fd, p, std::size_t(n), offset);
            if (r < 0 && errno == EINTR) {
                continue;
            }
            if (r < 0 && viaDirect && errno == EINVAL) {
                // A file system that does not take such writes.
                directAllowed = false;
                viaDirect = false;
                continue;
            }
            if (r <= 0) {
                error = QString::fromLocal8Bit(std::strerror(r < 0 ? errno : ENOSPC));
                return false;
            }
            p += r;
            n -= r;
            offset += r;
            if (viaDirect && r % kBlock != 0) {
                viaDirect = false; // what is left is no longer aligned
            }
        }
        return true;
    }

    // Writes the gathered bytes: whole blocks past the cache, a first block
    // that begins before them and, when `last`, the end plainly. A part of
    // a block at the end is kept for the next time unless `last`.
    bool flush(bool last) {
        qint64 from = begin;
        const qint64 whole = alignDown(end);
        if (from % kBlock != 0) {
            const qint64 to = std::min(end, alignDown(from) + kBlock);
            if (!put(buffer + from, to - from, base + from, false)) {
                return false;
            }
            from = to;
        }
        if (whole > from) {
            if (!put(buffer + from, whole - from, base + from, true)) {
                return false;
            }
            from = whole;
        }
        if (last && end > from && !put(buffer + from, end - from, base + from, false)) {
            return false;
        }
#ifdef Q_OS_LINUX
        // Plain writes go on to the disk now rather than all at the rename.
        if (!direct && end > begin) {
            ::sync_file_range(fd, base + begin, end - begin, SYNC_FILE_RANGE_WRITE);
        }
#endif
        if (!last) {
            std::memmove(buffer, buffer + from, std::size_t(end - from));
            base += from;
            end -= from;
            begin = 0;
        }
        return true;
    }

    QFile& file;
    const int fd;
    const int flags; // the descriptor's own, given back at the end
    char* const buffer;
    qint64 base = 0;  // the file offset of buffer[0], block-aligned
    qint64 begin = 0; // the first byte of buffer to write
    qint64 end = 0;   // after the last one gathered
    bool direct = false;
    bool directAllowed = true;
    bool finished = false;
    QString error;
};

SequentialWriter::SequentialWriter(QFile& file) : d_(new State(file)) {
    if (!d_->buffer) {
        d_->error = QString::fromLocal8Bit(std::strerror(ENOMEM));
        return;
    }
    const qint64 at = file.pos();
    d_->base = alignDown(at);
    d_->begin = d_->end = at - d_->base;
}

SequentialWriter::~SequentialWriter() = default;

bool SequentialWriter::write(const char* data, qint64 size) {
    State& d = *d_;
    while (d.error.isEmpty() && size > 0) {
        const qint64 n = std::min(size, kGatherBytes - d.end);
        std::memcpy(d.buffer + d.end, data, std::size_t(n));
        d.end += n;
        data += n;
        size -= n;
        if (d.end == kGatherBytes) {
            d.flush(false);
        }
    }
    return d.error.isEmpty();
}

bool SequentialWriter::finish() {
    State& d = *d_;
    if (!d.finished && d.error.isEmpty()) {
        d.finished = true;
        if (d.flush(true)) {
            d.setDirect(false);
            if (!d.file.seek(d.base + d.end)) {
                d.error = d.file.errorString();
            }
        }
    }
    return d.error.isEmpty();
}

QString SequentialWriter::errorString() const {
    return d_->error;
}

} // namespace bw::platform
