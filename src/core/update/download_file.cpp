#include "core/update/download_file.h"

#include "core/update/http_get.h"

#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <memory>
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

} // namespace

Result<void> downloadFile(const QString& url, const QString& path, const DownloadOptions& options) {
    std::unique_ptr<QNetworkAccessManager> own;
    QNetworkAccessManager* manager = options.manager;
    if (!manager) {
        own = std::make_unique<QNetworkAccessManager>();
        manager = own.get();
    }
    HttpGet get(*manager, url, options.cancelled);
    if (auto response = get.waitForResponse(); !response) {
        return fail(QStringLiteral("indirme hatası"), response.error());
    }
    if (get.statusCode() != 200) {
        return fail(QStringLiteral("sunucu hatası: ") + get.status());
    }

    const QString folder = QFileInfo(path).path();
    std::error_code ec;
    std::filesystem::create_directories(toFsPath(folder), ec);
    if (ec) {
        return fail(QStringLiteral("klasör oluşturulamadı: %1: %2")
                        .arg(folder, QString::fromLocal8Bit(ec.message())));
    }

    QFile file(path);
    const QFileDevice::Permissions rw0666 = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther;
    if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered, rw0666)) {
        return fail(QStringLiteral("dosya oluşturulamadı: %1: %2").arg(path, file.errorString()));
    }

    const qint64 total = get.contentLength();
    std::vector<char> buffer(kReadBufferSize);
    qint64 written = 0;
    for (;;) {
        const auto n = get.read(buffer.data(), qint64(buffer.size()));
        if (!n) {
            return fail(QStringLiteral("yazma hatası"), n.error());
        }
        if (*n == 0) {
            break;
        }
        if (file.write(buffer.data(), *n) != *n) {
            return fail(QStringLiteral("yazma hatası: %1: %2").arg(path, file.errorString()));
        }
        written += *n;
        if (options.onBytes) {
            options.onBytes(written, total);
        }
    }
    if (written == 0) {
        return fail(QStringLiteral("dosya indirilemedi (0 byte yazıldı)"));
    }
    file.close();
    return {};
}

} // namespace bw
