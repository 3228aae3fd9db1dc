#include "core/update/download_file.h"

#include "core/update/game_path.h"
#include "core/update/http_get.h"
#include "platform/replace_file.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <openssl/evp.h>
#include <system_error>
#include <vector>

namespace bw {

namespace {

std::filesystem::path toFsPath(const QString& path) {
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

class Sha256 {
  public:
    Sha256() : ctx_(EVP_MD_CTX_new()) { reset(); }
    void reset() { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
    void add(const char* data, qint64 size) { EVP_DigestUpdate(ctx_.get(), data, size_t(size)); }
    // The digest of what was added so far; more may be added afterwards.
    QString hex() const {
        const std::unique_ptr<EVP_MD_CTX, MdCtxFree> copy(EVP_MD_CTX_new());
        EVP_MD_CTX_copy_ex(copy.get(), ctx_.get());
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(copy.get(), digest, &length);
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
    }

  private:
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx_;
};

// What is kept beside a partial download so that it can be continued: the
// address and listed digest it belongs to and the server's validator.
struct ResumeData {
    QString url;
    QString sha256;
    QByteArray validator;

    static ResumeData read(const QString& path) {
        QFile file(path);
        if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
            return {};
        }
        const QList<QByteArray> lines = file.read(64 * 1024).split('\n');
        if (lines.size() < 3) {
            return {};
        }
        // A validator goes into a request header: nothing but printable text.
        for (const char c : lines[2]) {
            if (uchar(c) < 0x20 || uchar(c) == 0x7f) {
                return {};
            }
        }
        return {QString::fromUtf8(lines[0]), QString::fromUtf8(lines[1]), lines[2]};
    }

    bool write(const QString& path) const {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(url.toUtf8() + '\n' + sha256.toUtf8() + '\n' + validator + '\n') > 0;
    }
};

// The validator If-Range may carry: a strong ETag, else a Last-Modified date.
// Nothing when the body is encoded (a range would count encoded bytes).
QByteArray validatorOf(const HttpGet& get) {
    const QByteArray encoding = get.header("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity") {
        return {};
    }
    const QByteArray etag = get.header("ETag").trimmed();
    const auto printable = [](const QByteArray& text) {
        return std::all_of(text.begin(), text.end(),
                           [](char c) { return uchar(c) >= 0x20 && uchar(c) != 0x7f; });
    };
    if (etag.startsWith('"') && etag.size() >= 2 && etag.endsWith('"') && printable(etag)) {
        return etag;
    }
    const QByteArray date = get.header("Last-Modified").trimmed();
    if (!date.isEmpty() && printable(date)) {
        return date;
    }
    return {};
}

// True when a 206 answers "bytes=offset-" with exactly the bytes from
// `offset` to the end: "bytes offset-last/total" with last = total - 1.
bool isRangeFrom(const HttpGet& get, qint64 offset) {
    const QByteArray encoding = get.header("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity") {
        return false;
    }
    static const QRegularExpression form(QStringLiteral(R"(^bytes (\d+)-(\d+)/(\d+|\*)$)"));
    const auto match = form.match(QString::fromLatin1(get.header("Content-Range").trimmed()));
    if (!match.hasMatch()) {
        return false;
    }
    const qint64 first = match.captured(1).toLongLong();
    const qint64 last = match.captured(2).toLongLong();
    const QString total = match.captured(3);
    if (first != offset || last < first) {
        return false;
    }
    if (total != QLatin1String("*") && total.toLongLong() != last + 1) {
        return false;
    }
    const qint64 length = get.contentLength();
    return length < 0 || length == last - first + 1;
}

void removeQuietly(const QString& path) {
    QFile::remove(path);
}

} // namespace

QString digestMismatchText() {
    return QStringLiteral("indirilen dosya listedeki sha256 ile uyuşmuyor");
}

Result<DownloadOutcome> downloadFile(const QString& url, const QString& path,
                                     const DownloadOptions& options) {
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
    // address and digest and the server named a validator for it.
    Sha256 hash;
    qint64 offset = 0;
    ResumeData resume = ResumeData::read(resumePath);
    const QFileInfo partialInfo(partial);
    if (partialInfo.isFile() && partialInfo.size() > 0 && resume.url == url &&
        resume.sha256 == options.sha256 && !resume.validator.isEmpty()) {
        QFile part(partial);
        if (part.open(QIODevice::ReadOnly)) {
            std::vector<char> buffer(kReadBufferSize);
            for (qint64 n; (n = part.read(buffer.data(), qint64(buffer.size()))) > 0;) {
                hash.add(buffer.data(), n);
                offset += n;
            }
            if (offset != partialInfo.size()) {
                offset = 0;
                hash.reset();
            }
        }
    }
    if (offset == 0) {
        resume = {};
        removeQuietly(resumePath);
    }

    // A part that is already whole (the run ended between its last byte and
    // the replace) is installed without asking the server again.
    if (offset > 0 && !options.sha256.isEmpty() && digestMatches(hash.hex())) {
        if (platform::replaceFile(partial, path).isEmpty()) {
            removeQuietly(resumePath);
            return DownloadOutcome{offset, offset};
        }
    }

    std::unique_ptr<HttpGet> get;
    for (;;) {
        QList<std::pair<QByteArray, QByteArray>> headers;
        if (offset > 0) {
            headers = {{"Range", "bytes=" + QByteArray::number(offset) + '-'},
                       {"If-Range", resume.validator},
                       // Ranges count the bytes of the file itself.
                       {"Accept-Encoding", "identity"}};
        }
        get =
            std::make_unique<HttpGet>(*manager, url, options.cancelled, headers, options.timeouts);
        if (auto response = get->waitForResponse(); !response) {
            return fail(QStringLiteral("indirme hatası"), response.error());
        }
        if (offset > 0 && get->statusCode() == 206 && isRangeFrom(*get, offset)) {
            break;
        }
        if (get->statusCode() == 200) {
            offset = 0; // the server sent the whole file
            hash.reset();
            break;
        }
        if (offset > 0 && (get->statusCode() == 206 || get->statusCode() == 416)) {
            // The server did not answer the range as asked: start over.
            offset = 0;
            hash.reset();
            removeQuietly(resumePath);
            removeQuietly(partial);
            continue;
        }
        return fail(QStringLiteral("sunucu hatası: ") + get->status());
    }

    const QString folder = QFileInfo(path).path();
    std::error_code ec;
    std::filesystem::create_directories(toFsPath(folder), ec);
    if (ec) {
        return fail(QStringLiteral("klasör oluşturulamadı: %1: %2")
                        .arg(folder, QString::fromLocal8Bit(ec.message())));
    }

    QFile file(partial);
    if (offset == 0) {
        removeQuietly(resumePath);
        // Whatever stands at the temporary name (an old part, or something
        // that is not a plain file) makes way.
        if (QFileInfo(partial).exists() && !QFileInfo(partial).isFile()) {
            removeQuietly(partial);
        }
    }
    const QFileDevice::Permissions rw0666 = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther;
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered |
                                     (offset > 0 ? QIODevice::Append : QIODevice::Truncate);
    if (!file.open(mode, rw0666)) {
        return fail(QStringLiteral("dosya oluşturulamadı: %1: %2").arg(path, file.errorString()));
    }
    if (offset == 0) {
        const QByteArray validator = validatorOf(*get);
        if (!validator.isEmpty()) {
            resume = {url, options.sha256, validator};
            resume.write(resumePath);
        }
    }
    const bool resumable = !resume.validator.isEmpty();
    // A part that cannot be continued is not kept.
    const auto dropPartial = [&] {
        file.close();
        removeQuietly(partial);
        removeQuietly(resumePath);
    };

    const qint64 resumedFrom = offset;
    const qint64 length = get->contentLength();
    const qint64 total = length >= 0 ? offset + length : -1;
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
        if (file.write(buffer.data(), *n) != *n) {
            // A local fault (a full disk): the part is dropped, the old file
            // stays as it was.
            const QString cause = file.errorString();
            dropPartial();
            return fail(QStringLiteral("yazma hatası: %1: %2").arg(path, cause));
        }
        hash.add(buffer.data(), *n);
        written += *n;
        if (options.onBytes) {
            options.onBytes(written, total);
        }
    }
    file.close();
    get.reset();

    const QString digest = hash.hex();
    if (!digestMatches(digest)) {
        removeQuietly(partial);
        removeQuietly(resumePath);
        return fail(written == 0 ? QStringLiteral("dosya indirilemedi (0 byte yazıldı)")
                                 : digestMismatchText());
    }
    if (const QString error = platform::replaceFile(partial, path); !error.isEmpty()) {
        removeQuietly(partial);
        removeQuietly(resumePath);
        return fail(QStringLiteral("dosya oluşturulamadı: %1: %2").arg(path, error));
    }
    removeQuietly(resumePath);
    // An empty body is reported even when it is the listed content (which is
    // now in place, so that the next run finds the file up to date).
    if (written == 0) {
        return fail(QStringLiteral("dosya indirilemedi (0 byte yazıldı)"));
    }
    return DownloadOutcome{written, resumedFrom};
}

} // namespace bw
