#include "core/update/download_file.h"

#include "core/update/file_hash.h"
#include "core/update/game_path.h"
#include "core/update/http_get.h"
#include "platform/game_files.h"
#include "platform/replace_file.h"

#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <memory>
#include <vector>

namespace bw {

namespace {

// What is kept beside a partial download so that it can be continued: the
// address and listed digest it belongs to and the server's validator.
struct ResumeData {
    QString url;
    QString sha256;
    QByteArray validator;

    static ResumeData read(const GameFolder& folder, const QString& path) {
        QFile file;
        if (!platform::openGameFile(folder, path, platform::GameFileMode::Read, file).isEmpty()) {
            return {};
        }
        const QList<QByteArray> lines = file.read(64 * 1024).split('\n');
        if (lines.size() < 3 || !isValidator(lines[2])) {
            return {};
        }
        return {QString::fromUtf8(lines[0]), QString::fromUtf8(lines[1]), lines[2]};
    }

    bool write(const GameFolder& folder, const QString& path) const {
        QFile file;
        return platform::openGameFile(folder, path, platform::GameFileMode::Create, file)
                   .isEmpty() &&
               file.write(url.toUtf8() + '\n' + sha256.toUtf8() + '\n' + validator + '\n') > 0;
    }

    // A validator goes into a request header: printable text, not too long.
    static bool isValidator(const QByteArray& text) {
        return !text.isEmpty() && text.size() <= kMaxValidatorBytes &&
               std::all_of(text.begin(), text.end(),
                           [](char c) { return uchar(c) >= 0x20 && uchar(c) != 0x7f; });
    }
};

bool isEncoded(const HttpGet& get) {
    const QByteArray encoding = get.header("Content-Encoding").trimmed().toLower();
    return !encoding.isEmpty() && encoding != "identity";
}

// The validator If-Range may carry: a strong ETag, else a Last-Modified date.
// Nothing when the body is encoded (a range would count encoded bytes).
QByteArray validatorOf(const HttpGet& get) {
    if (isEncoded(get)) {
        return {};
    }
    const QByteArray etag = get.header("ETag").trimmed();
    if (etag.startsWith('"') && etag.size() >= 2 && etag.endsWith('"') &&
        ResumeData::isValidator(etag)) {
        return etag;
    }
    const QByteArray date = get.header("Last-Modified").trimmed();
    return ResumeData::isValidator(date) ? date : QByteArray();
}

// The file's size when a 206 answers "bytes=offset-" with exactly the bytes
// from `offset` to the end ("bytes offset-last/total", last = total - 1; a
// total of "*" only when the list gives the size), else -1.
qint64 rangeTotal(const HttpGet& get, qint64 offset, qint64 listedSize) {
    if (isEncoded(get)) {
        return -1;
    }
    static const QRegularExpression form(
        QStringLiteral(R"(^bytes (\d{1,18})-(\d{1,18})/(\d{1,18}|\*)$)"));
    const auto match = form.match(QString::fromLatin1(get.header("Content-Range").trimmed()));
    if (!match.hasMatch()) {
        return -1;
    }
    const qint64 first = match.captured(1).toLongLong();
    const qint64 last = match.captured(2).toLongLong();
    const qint64 total =
        match.captured(3) == QLatin1String("*") ? listedSize : match.captured(3).toLongLong();
    if (first != offset || last < first || total != last + 1 ||
        (listedSize >= 0 && total != listedSize)) {
        return -1;
    }
    const qint64 length = get.contentLength();
    return length < 0 || length == last - first + 1 ? total : -1;
}

void removeQuietly(const GameFolder& folder, const QString& path) {
    platform::removeGameFile(folder, path, true);
}

} // namespace

QString digestMismatchText() {
    return QStringLiteral("indirilen dosya listedeki sha256 ile uyuşmuyor");
}

Result<DownloadOutcome> downloadFile(const GameFolder& folder, const QString& url,
                                     const QString& path, const DownloadOptions& options) {
    std::unique_ptr<QNetworkAccessManager> own;
    QNetworkAccessManager* manager = options.manager;
    if (!manager) {
        own = std::make_unique<QNetworkAccessManager>();
        manager = own.get();
    }
    const QString partial = path + kPartialSuffix;
    const QString resumePath = partial + kResumeDataSuffix;
    const auto digestMatches = [&options](const QString& digest) {
        return options.sha256.isEmpty() || digest.compare(options.sha256, Qt::CaseInsensitive) == 0;
    };

    // A part left by an earlier run counts only when it belongs to this
    // address and digest, the server named a validator for it, it has no
    // other name and is not larger than the listed size. Its bytes are read
    // back: the digest covers exactly what will be renamed into place.
    Sha256Hasher hash;
    qint64 offset = 0;
    QFile part;
    ResumeData resume = ResumeData::read(folder, resumePath);
    if (resume.url == url && resume.sha256 == options.sha256 && !resume.validator.isEmpty() &&
        platform::openGameFile(folder, partial, platform::GameFileMode::Resume, part).isEmpty() &&
        part.size() > 0 && (options.size < 0 || part.size() <= options.size)) {
        std::vector<char> buffer(kReadBufferSize);
        for (qint64 n; (n = part.read(buffer.data(), qint64(buffer.size()))) > 0;) {
            hash.add(buffer.data(), size_t(n));
            offset += n;
        }
        if (offset != part.size()) {
            offset = 0;
            hash.reset();
        }
    }

    // A part that is already whole (the run ended between its last byte and
    // the replace) is installed without asking the server again; one of the
    // whole size that is not the listed content is of no use.
    if (offset > 0 && !options.sha256.isEmpty() && digestMatches(hash.hex())) {
        part.close();
        if (platform::replaceFile(folder, partial, path).isEmpty()) {
            removeQuietly(folder, resumePath);
            return DownloadOutcome{offset, offset};
        }
        offset = 0;
    }
    const auto startOver = [&] {
        offset = 0;
        hash.reset();
        part.close();
        resume = {};
        removeQuietly(folder, resumePath);
    };
    if (offset == 0 || offset == options.size) {
        startOver();
    }

    std::unique_ptr<HttpGet> get;
    qint64 total = -1; // the whole file's size, when known
    for (;;) {
        QList<std::pair<QByteArray, QByteArray>> headers;
        if (offset > 0) {
            headers = {{"Range", "bytes=" + QByteArray::number(offset) + '-'},
                       {"If-Range", resume.validator},
                       // Ranges count the bytes of the file itself.
                       {"Accept-Encoding", "identity"}};
        }
        get = std::make_unique<HttpGet>(*manager, url, options.cancel, headers, options.timeouts);
        if (auto response = get->waitForResponse(); !response) {
            return fail(QStringLiteral("indirme hatası"), response.error());
        }
        if (offset > 0 && get->statusCode() == 206 &&
            (total = rangeTotal(*get, offset, options.size)) >= 0) {
            break;
        }
        if (get->statusCode() == 200) {
            startOver(); // the server sent the whole file
            const qint64 length = isEncoded(*get) ? -1 : get->contentLength();
            if (options.size >= 0 && length >= 0 && length != options.size) {
                return fail(
                    QStringLiteral("sunucunun bildirdiği boyut (%1 byte) listedekiyle (%2 byte) "
                                   "uyuşmuyor")
                        .arg(length)
                        .arg(options.size));
            }
            total = options.size >= 0 ? options.size : length;
            break;
        }
        if (offset > 0) {
            // Any other answer to the range (a 206 for other bytes, a 416, a
            // 400 for a header it does not like): start over.
            startOver();
            continue;
        }
        return fail(QStringLiteral("sunucu hatası: ") + get->status());
    }

    if (offset == 0) {
        if (const QString error = platform::makeGameFolders(folder, path); !error.isEmpty()) {
            return fail(QStringLiteral("klasör oluşturulamadı: %1: %2")
                            .arg(path.section(QLatin1Char('/'), 0, -2), error));
        }
        if (const QString error =
                platform::openGameFile(folder, partial, platform::GameFileMode::Create, part);
            !error.isEmpty()) {
            return fail(QStringLiteral("dosya oluşturulamadı: %1: %2").arg(path, error));
        }
        const QByteArray validator = validatorOf(*get);
        if (!validator.isEmpty()) {
            resume = {url, options.sha256, validator};
            resume.write(folder, resumePath);
        }
    } else {
        part.seek(offset);
    }
    const bool resumable = !resume.validator.isEmpty();
    // A part that cannot be continued is not kept.
    const auto dropPartial = [&] {
        part.close();
        removeQuietly(folder, partial);
        removeQuietly(folder, resumePath);
    };

    const qint64 resumedFrom = offset;
    std::vector<char> buffer(kReadBufferSize);
    qint64 written = offset;
    for (;;) {
        const auto n = get->read(buffer.data(), qint64(buffer.size()));
        if (!n) {
            if (!resumable) {
                dropPartial();
            }
            return fail(QStringLiteral("yazma hatası"), n.error());
        }
        if (*n == 0) {
            break;
        }
        if (total >= 0 && written + *n > total) {
            dropPartial();
            return fail(QStringLiteral("yanıt beklenen boyutu (%1 byte) aşıyor").arg(total));
        }
        if (part.write(buffer.data(), *n) != *n) {
            // A local fault (a full disk): the part is dropped, the old file
            // stays as it was.
            const QString cause = part.errorString();
            dropPartial();
            return fail(QStringLiteral("yazma hatası: %1: %2").arg(path, cause));
        }
        hash.add(buffer.data(), size_t(*n));
        written += *n;
        if (options.onBytes) {
            options.onBytes(written, total);
        }
    }
    part.close();
    get.reset();

    // A body that ended before the known size was cut off: the part is kept
    // for the next run when it can be continued.
    if (total >= 0 && written < total) {
        if (!resumable) {
            dropPartial();
        }
        return fail(QStringLiteral("yazma hatası: bağlantı dosyanın %1 / %2 byte'ında kesildi")
                        .arg(written)
                        .arg(total));
    }
    const QString digest = hash.hex();
    if (!digestMatches(digest)) {
        dropPartial();
        return fail(written == 0 ? QStringLiteral("dosya indirilemedi (0 byte yazıldı)")
                                 : digestMismatchText());
    }
    if (const QString error = platform::replaceFile(folder, partial, path); !error.isEmpty()) {
        dropPartial();
        return fail(QStringLiteral("dosya oluşturulamadı: %1: %2").arg(path, error));
    }
    removeQuietly(folder, resumePath);
    // An empty body is reported even when it is the listed content (which is
    // now in place, so that the next run finds the file up to date).
    if (written == 0) {
        return fail(QStringLiteral("dosya indirilemedi (0 byte yazıldı)"));
    }
    return DownloadOutcome{written, resumedFrom};
}

} // namespace bw
