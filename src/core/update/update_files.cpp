#include "core/update/update_files.h"

#include "core/config/config.h"
#include "core/update/download_file.h"
#include "core/update/file_hash.h"
#include "core/update/file_list.h"
#include "core/update/game_path.h"
#include "core/update/http_get.h"
#include "core/update/transfer_progress.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <vector>

namespace bw {

namespace {

// The file list is small; it is read whole, through the same guarded request
// as the files.
Result<QByteArray> fetchFileList(QNetworkAccessManager& manager, const QString& url,
                                 const std::atomic<bool>* cancelled) {
    HttpGet get(manager, url, cancelled);
    if (auto response = get.waitForResponse(); !response) {
        return std::unexpected(response.error());
    }
    QByteArray body;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const auto n = get.read(buffer.data(), qint64(buffer.size()));
        if (!n) {
            return std::unexpected(n.error());
        }
        if (*n == 0) {
            return body;
        }
        body.append(buffer.data(), *n);
    }
}

bool isCancelled(const std::atomic<bool>* cancelled) {
    return cancelled && cancelled->load();
}

} // namespace

Result<void> updateFiles(ProgressSink& sink, const std::atomic<bool>* cancelled) {
    const auto listUrl = getServerFileListURL();
    if (!listUrl) {
        return std::unexpected(listUrl.error());
    }
    auto* bytes = dynamic_cast<TransferProgress*>(&sink);
    QNetworkAccessManager manager;

    const auto body = fetchFileList(manager, *listUrl, cancelled);
    if (isCancelled(cancelled)) {
        return fail(cancelledText());
    }
    if (!body) {
        return fail(QStringLiteral("filelist alınamadı"), body.error());
    }
    const auto list = parseFileList(*body);
    if (!list) {
        return fail(QStringLiteral("filelist JSON hatası"), list.error());
    }

    const qsizetype n = list->files.size();
    for (qsizetype i = 0; i < n; ++i) {
        const FileEntry& entry = list->files.at(i);
        const auto entryFailed = [&entry](const Error& cause) {
            return fail(QStringLiteral("indirme hatası (%1)").arg(entry.name), cause);
        };
        sink.setProgress(double(i) / double(n));
        sink.setStatus(QStringLiteral("Kontrol ediliyor: %1").arg(entry.name));

        const auto path = gamePath(entry.path);
        if (!path) {
            return entryFailed(path.error());
        }
        // Without a well-formed digest the content could never be checked:
        // such an entry is refused rather than trusted.
        if (!isSha256Hex(entry.sha256)) {
            return entryFailed(Error{
                QStringLiteral("listedeki sha256 değeri geçersiz: \"%1\"").arg(entry.sha256)});
        }

        std::function<void(qint64, qint64)> onHashBytes;
        if (bytes) {
            onHashBytes = [bytes, &entry](qint64 done, qint64 total) {
                bytes->setBytes(TransferProgress::Stage::Hashing, entry.name, done, total);
            };
        }
        const QString local = computeFileHash(*path, onHashBytes, cancelled);
        if (isCancelled(cancelled)) {
            return fail(cancelledText());
        }
        if (local == entry.sha256) {
            sink.setStatus(QStringLiteral("Güncel: %1").arg(entry.name));
            continue;
        }

        sink.setStatus(QStringLiteral("İndiriliyor: %1").arg(entry.name));
        DownloadOptions options{&manager, cancelled, {}};
        if (bytes) {
            options.onBytes = [bytes, &entry](qint64 done, qint64 total) {
                bytes->setBytes(TransferProgress::Stage::Downloading, entry.name, done, total);
            };
        }
        const auto downloaded = downloadFile(entry.url, *path, options);
        if (isCancelled(cancelled)) {
            return fail(cancelledText());
        }
        if (!downloaded) {
            return entryFailed(downloaded.error());
        }

        if (computeFileHash(*path).compare(entry.sha256, Qt::CaseInsensitive) != 0) {
            QFile::remove(*path);
            return entryFailed(
                Error{QStringLiteral("indirilen dosya listedeki sha256 ile uyuşmuyor")});
        }
        sink.setProgress(double(i + 1) / double(n));
    }
    sink.setProgress(1.0);
    return {};
}

} // namespace bw
