#include "core/update/update_files.h"

#include "base/log.h"
#include "build_settings.h"
#include "core/config/config.h"
#include "core/update/delta_update.h"
#include "core/update/download_file.h"
#include "core/update/file_hash.h"
#include "core/update/file_list.h"
#include "core/update/game_path.h"
#include "core/update/hash_ahead.h"
#include "core/update/http_get.h"
#include "core/update/minisign.h"
#include "core/update/old_file_chunks.h"
#include "platform/game_files.h"
#include "platform/replace_file.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QNetworkAccessManager>
#include <QThread>
#include <QTimeZone>
#include <vector>

namespace bw {

namespace {

// A signature file is a few hundred bytes.
constexpr qint64 kMaxSignatureBytes = 64 * 1024;

// Files smaller than this are hashed in turn: handing them to a worker costs
// more than it saves.
constexpr qint64 kSmallestFileAhead = 256 * 1024;

// How many entries past the current one are looked at for hashing ahead.
constexpr qsizetype kLookAhead = 64;

// True when the list gives the entry's size and the file at hand is a plain
// file of another size: it differs from the listed one.
bool differsInSize(const FileEntry& entry, const QFileInfo& file) {
    return entry.size >= 0 && file.isFile() && file.size() != entry.size;
}

// Fetches filelist.json.minisig beside the list and checks the list's exact
// bytes against it; gives the trusted comment.
Result<QByteArray> checkSignature(QNetworkAccessManager& manager, const QString& listUrl,
                                  const QByteArray& list, const QByteArray& publicKey,
                                  const CancelToken* cancel, NetworkTimeouts timeouts) {
    const auto key = parseMinisignPublicKey(publicKey);
    if (!key) {
        return std::unexpected(key.error());
    }
    HttpGet get(manager, listUrl + QStringLiteral(".minisig"), cancel, {}, timeouts);
    if (auto response = get.waitForResponse(); !response) {
        return fail(QStringLiteral("imza dosyası alınamadı"), response.error());
    }
    if (get.statusCode() != 200) {
        return fail(QStringLiteral("imza dosyası alınamadı: sunucu hatası: ") + get.status());
    }
    const auto signature = readBody(get, kMaxSignatureBytes);
    if (!signature) {
        return fail(QStringLiteral("imza dosyası alınamadı"), signature.error());
    }
    return verifyMinisign(list, *signature, *key);
}

// The newest signing time accepted in this game folder (-1: none yet).
qint64 storedListTime(const GameFolder& folder) {
    QFile file;
    if (!platform::openGameFile(folder, kListTimeFile, platform::GameFileMode::Read, file)
             .isEmpty()) {
        return -1;
    }
    bool ok = false;
    const qint64 seconds = file.read(32).trimmed().toLongLong(&ok);
    return ok ? seconds : -1;
}

void storeListTime(const GameFolder& folder, qint64 seconds) {
    const QString error = platform::writeGameFile(
        folder, kListTimeFile, kListTimeFile + kPartialSuffix, QByteArray::number(seconds) + '\n');
    if (!error.isEmpty()) {
        logLine(QStringLiteral("filelist zamanı kaydedilemedi: %1").arg(error));
    }
}

QString shownTime(qint64 seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc())
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'"));
}

// A signed list older than `newest`, the one accepted before (a replay of an
// old list), is refused; one without a signing time only while none has been
// kept.
Result<void> checkListTime(qint64 signedAt, qint64 newest) {
    if (newest < 0 || (signedAt >= 0 && signedAt >= newest)) {
        return {};
    }
    const QString when = signedAt < 0 ? QStringLiteral("imzada zaman yok") : shownTime(signedAt);
    return fail(QStringLiteral("filelist reddedildi: bu liste bu klasörde daha önce kabul "
                               "edilenden eski (liste: %1, en yenisi: %2)")
                    .arg(when, shownTime(newest)));
}

} // namespace

UpdateSettings defaultUpdateSettings() {
    UpdateSettings settings;
    settings.publicKey = QByteArray(build::kUpdatePublicKey);
    return settings;
}

Result<void> updateFiles(const GameFolder& folder, ProgressSink& sink, const CancelToken* cancel) {
    return updateFiles(folder, sink, cancel, defaultUpdateSettings());
}

Result<void> updateFiles(const GameFolder& folder, ProgressSink& sink, const CancelToken* cancel,
                         const UpdateSettings& settings) {
    const auto listUrl = getServerFileListURL(folder);
    if (!listUrl) {
        return std::unexpected(listUrl.error());
    }

    // One run at a time in a game folder: a second launcher, or
    // brambleway-cli sync beside it, would share the part files.
    // A folder the run may not write to needs no lock: its first write
    // fails with its own message.
    QLockFile lock(folder.filePath(kRunLockFile));
    lock.setStaleLockTime(0); // stale only when its process is gone
    if (!lock.tryLock(0) && lock.error() != QLockFile::PermissionError) {
        return fail(lock.error() == QLockFile::LockFailedError
                        ? QStringLiteral("bu oyun klasöründe başka bir güncelleme sürüyor "
                                         "(başlatıcı ya da brambleway-cli sync); o bitince "
                                         "yeniden deneyin")
                        : QStringLiteral("oyun klasörü kilitlenemedi: %1").arg(kRunLockFile));
    }
    // What an earlier run had to move aside because it was in use.
    platform::removeAsideFiles(folder);
    QNetworkAccessManager manager;

    std::optional<PackedFileList> list;
    {
        HttpGet get(manager, *listUrl, cancel, {}, settings.timeouts);
        const auto response = get.waitForResponse();
        if (isCancelled(cancel)) {
            return failCancelledRun();
        }
        if (!response) {
            return fail(QStringLiteral("filelist alınamadı"), response.error());
        }
        // Once an answer has arrived, a body that cannot be read whole is a
        // list that cannot be read.
        auto body = readBody(get, kMaxFileListBytes);
        if (isCancelled(cancel)) {
            return failCancelledRun();
        }
        if (!body) {
            return fail(QStringLiteral("filelist JSON hatası"), body.error());
        }
        qint64 signedAt = -1;
        qint64 newest = -1;
        if (!settings.publicKey.isEmpty()) {
            const auto signature = checkSignature(manager, *listUrl, *body, settings.publicKey,
                                                  cancel, settings.timeouts);
            if (isCancelled(cancel)) {
                return failCancelledRun();
            }
            if (!signature) {
                return fail(QStringLiteral("filelist imzası doğrulanamadı"), signature.error());
            }
            signedAt = minisignTimestamp(*signature);
            newest = storedListTime(folder);
            if (auto fresh = checkListTime(signedAt, newest); !fresh) {
                return std::unexpected(fresh.error());
            }
        }
        auto parsed = readFileList(*body);
        if (!parsed) {
            return fail(QStringLiteral("filelist JSON hatası"), parsed.error());
        }
        if (signedAt > newest) {
            storeListTime(folder, signedAt);
        }
        list = std::move(*parsed);
        body = QByteArray(); // only the packed list is kept
    }

    // Where an entry's file is, or why it is refused.
    LinkCache links;
    const auto locate = [&folder, &links](const FileEntry& entry) -> Result<QString> {
        const auto path = gamePath(entry.path);
        if (!path) {
            return path;
        }
        // Without a well-formed digest the content could never be checked:
        // such an entry is refused rather than trusted.
        if (!isSha256Hex(entry.sha256)) {
            return fail(
                QStringLiteral("listedeki sha256 değeri geçersiz: \"%1\"").arg(entry.sha256));
        }
        return refuseLinks(folder, *path, &links);
    };

    const qsizetype n = list->size();
    int workers = settings.hashWorkers;
    if (workers <= 0) {
        const int cores = QThread::idealThreadCount();
        workers = cores > 1 ? cores : 0;
    }
    HashAhead ahead(folder, workers, [cancel] { return isCancelled(cancel); });
    qsizetype nextAhead = 0;
    const auto fillAhead = [&](qsizetype current) {
        nextAhead = std::max(nextAhead, current + 1);
        for (; ahead.enabled() && nextAhead < n && nextAhead <= current + kLookAhead; ++nextAhead) {
            const FileEntry coming = list->at(nextAhead);
            // Small files and missing ones are left to their turn before the
            // links along the path are followed.
            const auto listed = gamePath(coming.path);
            if (!listed || QFileInfo(folder.filePath(*listed)).size() < kSmallestFileAhead) {
                continue;
            }
            const auto path = locate(coming);
            if (!path) {
                continue;
            }
            const QFileInfo info(folder.filePath(*path));
            if (!info.isFile() || info.size() < kSmallestFileAhead || differsInSize(coming, info)) {
                continue;
            }
            if (!ahead.hasRoom(info.size())) {
                break;
            }
            ahead.start(nextAhead, *path, info.size());
        }
    };

    double shown = 0.0;
    const auto setProgress = [&](double value) {
        shown = value;
        sink.setProgress(value);
    };
    // Moves the bar between the entry's two boundaries by the bytes done.
    const auto progressWithin = [&](qsizetype i, qint64 done, qint64 total) {
        if (total <= 0 || done <= 0 || done >= total) {
            return;
        }
        const double value = (double(i) + double(done) / double(total)) / double(n);
        if (value < shown || value - shown >= 0.001) {
            setProgress(value);
        }
    };

    for (qsizetype i = 0; i < n; ++i) {
        const FileEntry entry = list->at(i);
        const auto entryFailed = [&entry](const Error& cause) {
            return fail(QStringLiteral("indirme hatası (%1)").arg(entry.name), cause);
        };
        setProgress(double(i) / double(n));
        sink.setStatus(QStringLiteral("Kontrol ediliyor: %1").arg(entry.name));

        const auto path = locate(entry);
        if (!path) {
            return entryFailed(path.error());
        }
        fillAhead(i);

        const auto onHashBytes = [&](qint64 done, qint64 total) {
            progressWithin(i, done, total);
            sink.setBytes(ProgressSink::Stage::Hashing, entry.name, done, total);
        };
        std::optional<QString> local = ahead.take(i, *path, onHashBytes);
        // A file of another size than listed differs without being read. One
        // whose XXH64 the list gives is read once more meanwhile, when a core
        // is free for it: that tells a changed file long before its hash.
        if (!local && differsInSize(entry, QFileInfo(folder.filePath(*path)))) {
            local = QString();
        } else if (!local) {
            std::optional<QuickCheck> quick;
            if (entry.delta && entry.delta->xxh64 && ahead.enabled() && ahead.idle()) {
                quick.emplace(folder, *path, *entry.delta->xxh64);
            }
            // A stopped hash is empty: the file differs.
            local = computeGameFileHash(folder, *path, onHashBytes, [cancel, &quick] {
                return isCancelled(cancel) || (quick && quick->differs());
            });
        }
        if (isCancelled(cancel)) {
            return failCancelledRun();
        }
        if (*local == entry.sha256) {
            // A part left by an earlier run is of no use any more.
            const QString partial = *path + kPartialSuffix;
            if (QFileInfo::exists(folder.filePath(partial)) || platform::isLink(folder, partial)) {
                platform::removeGameFile(folder, partial, true);
                platform::removeGameFile(folder, partial + kResumeDataSuffix, true);
            }
            sink.setStatus(QStringLiteral("Güncel: %1").arg(entry.name));
            continue;
        }

        sink.setStatus(QStringLiteral("İndiriliyor: %1").arg(entry.name));
        ahead.forget(*path);
        DownloadOptions options{&manager, cancel, {}, entry.sha256, settings.timeouts, entry.size};
        options.onBytes = [&](qint64 done, qint64 total) {
            progressWithin(i, done, total);
            sink.setBytes(ProgressSink::Stage::Downloading, entry.name, done, total);
        };
        // Only the changed chunks when the list names an index; whatever
        // stands in the way of that, the whole file as below.
        if (entry.delta) {
            const auto delta = updateByDelta(
                folder, entry, *path, {&manager, cancel, settings.timeouts, options.onBytes});
            if (delta) {
                sink.setDelta(entry.name, delta->reused, delta->fetched);
                setProgress(double(i + 1) / double(n));
                continue;
            }
            if (isCancelled(cancel)) {
                return failCancelledRun();
            }
        }
        const auto downloaded = downloadFile(folder, entry.url, *path, options);
        if (isCancelled(cancel)) {
            return failCancelledRun();
        }
        if (!downloaded) {
            return entryFailed(downloaded.error());
        }
        setProgress(double(i + 1) / double(n));
    }
    setProgress(1.0);
    return {};
}

} // namespace bw
