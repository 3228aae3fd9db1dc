// delta-bench-tool: the parts of the delta update that bench/run-delta-bench.sh
// times on their own.
//   delta-bench-tool chunk FILE    cuts FILE in memory: throughput of the
//                                  chunker alone, of memcpy, chunk count
//                                  and average chunk size
//   delta-bench-tool make OLD NEW  writes NEW from OLD: "overwrite", "insert"
//                                  or "region" (argument 3), prints changed bytes

#include "core/update/chunker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <cstdio>
#include <cstring>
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

int chunk(const QString& path) {
    const QByteArray data = readAll(path);
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
    const std::size_t size = std::size_t(data.size());
    double best = 1e9;
    std::size_t count = 0;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer timer;
        timer.start();
        count = 0;
        for (std::size_t at = 0; at < size; ++count) {
            at += bw::cutChunk(p + at, size - at);
        }
        best = std::min(best, timer.nsecsElapsed() / 1e9);
    }
    std::vector<char> copy(size);
    double bestCopy = 1e9;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer timer;
        timer.start();
        std::memcpy(copy.data(), data.constData(), size);
        bestCopy = std::min(bestCopy, timer.nsecsElapsed() / 1e9);
    }
    std::printf("chunker %.0f MB/s  memcpy %.0f MB/s  chunks %zu  average %.0f bytes\n",
                size / best / 1e6, size / bestCopy / 1e6, count, double(size) / double(count));
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args[0] == QLatin1String("chunk")) {
        return chunk(args[1]);
    }
    std::fprintf(stderr, "usage: delta-bench-tool chunk FILE\n");
    return 2;
}
