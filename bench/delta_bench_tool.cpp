// delta-bench-tool: the parts of the delta update that bench/run-delta-bench.sh
// times on their own.
//   delta-bench-tool chunk FILE    cuts FILE in memory: throughput of the
//                                  chunker alone and of memcpy (per CPU
//                                  second of one core), chunk count and
//                                  average chunk size
//   delta-bench-tool sizes         the choice of chunk sizes: for several
//                                  min/average/max sets, on 256 MiB of random
//                                  bytes with 25 changes of 1/10000 of 1 GiB
//                                  each (overwritten, then inserted), the
//                                  index size and the bytes of the chunks a
//                                  client lacks, against the changed bytes

#include "core/update/chunk_index.h"
#include "core/update/chunker.h"
#include "core/update/xxh64.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <vector>

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        std::exit(1);
    }
    return file.readAll();
}

// CPU seconds of this thread: the figures hold on a busy machine too.
double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

int chunk(const QString& path) {
    const QByteArray data = readAll(path);
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
    const std::size_t size = std::size_t(data.size());
    double best = 1e9;
    std::size_t count = 0;
    for (int run = 0; run < 3; ++run) {
        const double start = cpuSeconds();
        count = 0;
        for (std::size_t at = 0; at < size; ++count) {
            at += bw::cutChunk(p + at, size - at);
        }
        best = std::min(best, cpuSeconds() - start);
    }
    std::vector<char> copy(size, 1); // touched: no page faults in the timing
    double bestCopy = 1e9;
    for (int run = 0; run < 3; ++run) {
        const double start = cpuSeconds();
        std::memcpy(copy.data(), data.constData(), size);
        bestCopy = std::min(bestCopy, cpuSeconds() - start);
    }
    std::printf("chunker %.0f MB/s  memcpy %.0f MB/s  chunks %zu  average %.0f bytes\n",
                size / best / 1e6, size / bestCopy / 1e6, count, double(size) / double(count));
    return 0;
}

// Each chunk's length and full XXH64 (so that the model sees no chance
// likeness).
std::vector<std::pair<std::size_t, quint64>> chunksOf(const QByteArray& data,
                                                      const bw::ChunkSizes& sizes) {
    std::vector<std::pair<std::size_t, quint64>> chunks;
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
    for (std::size_t at = 0; at < std::size_t(data.size());) {
        const std::size_t length = bw::cutChunk(p + at, std::size_t(data.size()) - at, sizes);
        chunks.emplace_back(length, bw::xxh64(p + at, length));
        at += length;
    }
    return chunks;
}

int sizes() {
    const qint64 size = qint64(256) << 20;
    const qint64 piece = (qint64(1) << 30) / 10000;
    QRandomGenerator random(24);
    QByteArray old(size, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32*>(old.data()), size / 4);
    const auto fresh = [&] {
        QByteArray bytes(piece, Qt::Uninitialized);
        for (char& c : bytes) {
            c = char(random.generate());
        }
        return bytes;
    };
    QByteArray overwritten = old;
    QByteArray inserted = old;
    for (int i = 24; i >= 0; --i) {
        const qint64 at = i * (size / 25) + qint64(random.bounded(quint32(size / 25 - piece)));
        overwritten.replace(at, piece, fresh());
        inserted.insert(at, fresh());
    }
    const qint64 changed = 25 * piece;
    const bw::ChunkSizes sets[] = {{512, 2048, 8192},   {1024, 2048, 8192},  {1024, 4096, 16384},
                                   {2048, 4096, 16384}, {4096, 4096, 16384}, {2048, 8192, 32768},
                                   {4096, 8192, 32768}, {2048, 16384, 65536}};
    std::printf("%-22s %9s %9s %12s %12s\n", "min/avg/max", "average", "index %", "overwrites",
                "insertions");
    for (const bw::ChunkSizes& set : sets) {
        const auto before = chunksOf(old, set);
        std::set<quint64> have;
        for (const auto& chunk : before) {
            have.insert(chunk.second);
        }
        // The header, the digests and a group's bytes per kChunkGroup chunks.
        const double chunks = double(before.size());
        const double index = 40.0 + double(bw::kChunkDigestBytes) * chunks +
                             4.0 * std::ceil(chunks / double(bw::kChunkGroup));
        const auto lacking = [&](const QByteArray& data) {
            qint64 bytes = 0;
            for (const auto& [length, digest] : chunksOf(data, set)) {
                bytes += have.count(digest) ? 0 : qint64(length);
            }
            // As a client fetches it: the missing chunks and the index of a
            // file of this size.
            return (double(bytes) + index) / double(changed);
        };
        std::printf("%6u/%6u/%6u %9.0f %9.3f %11.2fx %11.2fx\n", set.min, set.avg, set.max,
                    double(size) / double(before.size()), 100.0 * index / double(size),
                    lacking(overwritten), lacking(inserted));
    }
    std::printf("(the x columns: bytes fetched, index included, per changed byte)\n");
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args[0] == QLatin1String("chunk")) {
        return chunk(args[1]);
    }
    if (args.size() == 1 && args[0] == QLatin1String("sizes")) {
        return sizes();
    }
    std::fprintf(stderr, "usage: delta-bench-tool chunk FILE | sizes\n");
    return 2;
}
