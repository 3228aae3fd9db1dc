#include "core/update/file_list.h"

#include "core/update/file_hash.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <algorithm>

namespace bw {

namespace {

bool sameKey(const QString& key, QLatin1StringView field) {
    return key.compare(field, Qt::CaseInsensitive) == 0;
}

// A string field: a string, or null for the empty text.
Result<void> readString(const QJsonValue& value, const QString& key, QString* out) {
    if (value.isNull()) {
        out->clear();
        return {};
    }
    if (!value.isString()) {
        return fail(QStringLiteral("\"%1\" bir metin olmalı").arg(key));
    }
    *out = value.toString();
    return {};
}

Result<FileEntry> readEntry(const QJsonValue& value, qsizetype index) {
    FileEntry entry;
    if (value.isNull()) {
        return entry;
    }
    if (!value.isObject()) {
        return fail(QStringLiteral("files[%1] bir nesne olmalı").arg(index));
    }
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        QString* field = nullptr;
        if (sameKey(it.key(), QLatin1StringView("name"))) {
            field = &entry.name;
        } else if (sameKey(it.key(), QLatin1StringView("path"))) {
            field = &entry.path;
        } else if (sameKey(it.key(), QLatin1StringView("url"))) {
            field = &entry.url;
        } else if (sameKey(it.key(), QLatin1StringView("sha256"))) {
            field = &entry.sha256;
        } else {
            continue;
        }
        const QString where = QStringLiteral("files[%1].%2").arg(index).arg(it.key());
        if (auto read = readString(it.value(), where, field); !read) {
            return std::unexpected(read.error());
        }
    }
    return entry;
}

} // namespace

Result<FileList> parseFileList(const QByteArray& json) {
    FileList list;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError) {
        // A bare null is a valid JSON value that leaves the list empty.
        if (json.trimmed() == "null") {
            return list;
        }
        return fail(QStringLiteral("%1 (konum %2)").arg(error.errorString()).arg(error.offset));
    }
    if (!document.isObject()) {
        return fail(QStringLiteral("dosya listesi bir JSON nesnesi olmalı"));
    }
    const QJsonObject top = document.object();
    for (auto it = top.begin(); it != top.end(); ++it) {
        if (!sameKey(it.key(), QLatin1StringView("files"))) {
            continue;
        }
        const QJsonValue files = it.value();
        list.files.clear();
        if (files.isNull()) {
            continue;
        }
        if (!files.isArray()) {
            return fail(QStringLiteral("\"%1\" bir dizi olmalı").arg(it.key()));
        }
        const QJsonArray array = files.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            auto entry = readEntry(array.at(i), i);
            if (!entry) {
                return std::unexpected(entry.error());
            }
            list.files.append(*std::move(entry));
        }
    }
    return list;
}

QByteArray writeFileList(const FileList& list) {
    QJsonArray files;
    for (const FileEntry& entry : list.files) {
        files.append(QJsonObject{{QStringLiteral("name"), entry.name},
                                 {QStringLiteral("path"), entry.path},
                                 {QStringLiteral("url"), entry.url},
                                 {QStringLiteral("sha256"), entry.sha256}});
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("files"), files}})
        .toJson(QJsonDocument::Indented);
}

Result<FileList> generateFileList(const QString& dir, const QString& baseUrl,
                                  const QStringList& skip, const FileListProgress& progress) {
    const QDir root(dir);
    if (!root.exists()) {
        return fail(QStringLiteral("klasör bulunamadı: %1").arg(dir));
    }
    QStringList paths;
    QDirIterator it(root.absolutePath(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = root.relativeFilePath(it.next());
        if (!skip.contains(relative)) {
            paths.append(relative);
        }
    }
    // Code-unit order: the same on every machine, whatever the locale.
    std::sort(paths.begin(), paths.end());

    QString base = baseUrl;
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    FileList list;
    for (const QString& path : std::as_const(paths)) {
        const QString digest = computeFileHash(root.filePath(path));
        if (digest.isEmpty()) {
            return fail(QStringLiteral("dosya okunamadı: %1").arg(root.filePath(path)));
        }
        QStringList segments;
        for (const QString& segment : path.split(QLatin1Char('/'))) {
            segments.append(QString::fromLatin1(QUrl::toPercentEncoding(segment)));
        }
        list.files.append(
            {path, path, base + QLatin1Char('/') + segments.join(QLatin1Char('/')), digest});
        if (progress) {
            progress(int(list.files.size()), int(paths.size()));
        }
    }
    return list;
}

} // namespace bw
