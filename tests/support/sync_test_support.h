#pragma once

// Helpers shared by the file synchronisation tests: file lists written by
// hand, the game folder pointed at an update server, and a snapshot of what
// a folder holds.

#include "core/progress_sink.h"
#include "core/update/chunk_index.h"
#include "test_support.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QList>
#include <QMap>
#include <QRandomGenerator>
#include <QString>

namespace bw::test {

// What a synchronisation run reported, in order.
class RecordingSink : public ProgressSink {
  public:
    void setProgress(double value) override { progress << value; }
    void setStatus(const QString& text) override { statuses << text; }
    QList<double> progress;
    QStringList statuses;
};

// Bytes that no chunk of other content matches by chance.
inline QByteArray randomBytes(qint64 size, quint32 seed) {
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// `data` cut into chunks in memory, as the generator cuts a file.
inline std::vector<Chunk> chunksOf(const QByteArray& data) {
    std::vector<Chunk> chunks;
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
    for (qint64 at = 0; at < data.size();) {
        const auto length = quint32(cutChunk(p + at, std::size_t(data.size() - at)));
        chunks.push_back({at, length, chunkDigest(p + at, length)});
        at += length;
    }
    return chunks;
}

// The chunk index of `data`, made in memory.
inline ChunkIndex chunkIndexOf(const QByteArray& data) {
    ChunkIndex index;
    for (const Chunk& chunk : chunksOf(data)) {
        index.add(chunk);
    }
    return index;
}

inline QByteArray sha(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// One file list entry; backslashes in the path are escaped for JSON.
inline QByteArray entry(const QByteArray& name, const QByteArray& path, const QString& url,
                        const QByteArray& digest) {
    QByteArray escaped = path;
    escaped.replace("\\", "\\\\");
    return R"({"name":")" + name + R"(","path":")" + escaped + R"(","url":")" + url.toUtf8() +
           R"(","sha256":")" + digest + R"("})";
}

// An entry that also gives the size of `content`.
inline QByteArray sizedEntry(const QByteArray& name, const QByteArray& path, const QString& url,
                             const QByteArray& content) {
    return entry(name, path, url, sha(content)).chopped(1) + R"(,"size":)" +
           QByteArray::number(content.size()) + "}";
}

// Content in which no two 4-byte offsets repeat, so a misplaced part shows.
inline QByteArray content(int mebibytes, quint32 seed = 0) {
    QByteArray bytes;
    bytes.reserve(qsizetype(mebibytes) << 20);
    for (quint32 i = seed; bytes.size() < (qsizetype(mebibytes) << 20); ++i) {
        bytes.append(reinterpret_cast<const char*>(&i), sizeof i);
    }
    return bytes;
}

inline QByteArray listOf(const QList<QByteArray>& entries) {
    return R"({"files":[)" + entries.join(',') + "]}";
}

// Points launcher.ini's [Server] BaseURL at an update server.
inline void pointAt(const TempGameFolder& folder, const QString& baseUrl) {
    folder.write("launcher.ini", "[Server]\nBaseURL = " + baseUrl.toUtf8() + "\n");
}

// Every file under the folder with its content, to see what a run touched.
inline QMap<QString, QByteArray> snapshot(const QString& root) {
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        files.insert(QDir(root).relativeFilePath(path), file.readAll());
    }
    return files;
}

} // namespace bw::test
