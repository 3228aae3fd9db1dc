#include "core/update/file_list.h"

#include "core/json_scanner.h"
#include "core/update/chunk_index.h"
#include "core/update/file_hash.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUrl>
#include <algorithm>
#include <limits>

namespace bw {

// One pass over the JSON text: the file list's fields are copied into the
// packed list, every other value is checked and skipped.
class FileListReader : JsonScanner {
  public:
    FileListReader(const QByteArray& json, PackedFileList& list)
        : JsonScanner(json.constData(), json.constData() + json.size()), list_(list) {
        // The fields' text never takes more room than the JSON that holds
        // it; pages never written cost no memory.
        list_.text_.reserve(json.size());
    }

    Result<void> read() {
        skipSpace();
        if (p_ == end_) {
            return failAt(QStringLiteral("boş yanıt"));
        }
        if (*p_ == '{') {
            if (!topObject()) {
                return std::unexpected(error_);
            }
        } else if (!literal("null")) { // a bare null leaves the list empty
            if (!skipValue(0)) {
                return std::unexpected(error_);
            }
            skipSpace();
            if (p_ != end_) {
                return failAt(QStringLiteral("JSON değerinden sonra fazla veri"));
            }
            return fail(QStringLiteral("dosya listesi bir JSON nesnesi olmalı"));
        }
        skipSpace();
        if (p_ != end_) {
            return failAt(QStringLiteral("JSON değerinden sonra fazla veri"));
        }
        return {};
    }

  private:
    static constexpr int kMaxDepth = 512;
    // The largest size JSON numbers hold exactly.
    static constexpr qint64 kMaxSize = qint64(1) << 53;
    enum Field { Name, Path, Url, Sha256, Size, None };

    std::unexpected<Error> failAt(const QString& what) {
        return fail(QStringLiteral("%1 (konum %2)").arg(what).arg(p_ - begin_));
    }
    bool stop(const QString& what) {
        if (error_.message.isEmpty()) {
            error_ = failAt(what).error();
        }
        return false;
    }
    bool stopPlain(const QString& what) {
        error_ = Error{what};
        return false;
    }

    // The members of the object at p_, each key in scratch_ while
    // `member()` reads its value.
    template <typename Member> bool members(Member&& member) {
        return object(scratch_, Utf8::AsItStands, [&](const QByteArray&) { return member(); }) ||
               stop(faultText());
    }
    // The elements of the array at p_, each read by `element(index)`.
    template <typename Element> bool elements(Element&& element) {
        return array(element) || stop(faultText());
    }

    // A JSON string, its text appended to `out` as UTF-8.
    bool string(QByteArray& out) {
        if (p_ == end_ || *p_ != '"') {
            return stop(QStringLiteral("metin bekleniyordu"));
        }
        return JsonScanner::string(&out, Utf8::AsItStands) || stop(faultText());
    }

    // A string at p_, its text kept in the list's text as `offset`, `length`.
    bool pack(quint32& offset, quint32& length) {
        const qsizetype start = list_.text_.size();
        if (!string(list_.text_)) {
            return false;
        }
        offset = quint32(start);
        length = quint32(list_.text_.size() - start);
        return true;
    }

    bool number() {
        bool integer = false;
        return JsonScanner::number(&integer) || stop(faultText());
    }

    QString faultText() const {
        switch (fault_) {
        case Fault::UnexpectedEnd:
            return QStringLiteral("metin bitmeden yanıt bitti");
        case Fault::ControlCharacter:
            return QStringLiteral("metinde denetim karakteri");
        case Fault::BadEscape:
            return QStringLiteral("geçersiz kaçış");
        case Fault::ShortUnicodeEscape:
            return QStringLiteral("eksik \\u kaçışı");
        case Fault::BadUnicodeEscape:
            return QStringLiteral("geçersiz \\u kaçışı");
        case Fault::ExpectedKey:
            return QStringLiteral("metin bekleniyordu");
        case Fault::Expected:
            return QStringLiteral("'%1' bekleniyordu").arg(QLatin1Char(expected_));
        case Fault::BadNumber:
        case Fault::None:
            break;
        }
        return QStringLiteral("geçersiz sayı");
    }

    bool word(std::string_view text) {
        return literal(text) || stop(QStringLiteral("geçersiz değer"));
    }

    bool isNull() {
        skipSpace();
        return literal("null");
    }

    // Any JSON value, checked and not kept.
    bool skipValue(int depth) {
        if (depth > kMaxDepth) {
            return stop(QStringLiteral("iç içe yapı çok derin"));
        }
        skipSpace();
        if (p_ == end_) {
            return stop(QStringLiteral("değer bitmeden yanıt bitti"));
        }
        switch (*p_) {
        case '"':
            scratch_.clear();
            return string(scratch_);
        case '{':
            return members([&] { return skipValue(depth + 1); });
        case '[':
            return elements([&](qsizetype) { return skipValue(depth + 1); });
        case 't':
            return word("true");
        case 'f':
            return word("false");
        case 'n':
            return word("null");
        default:
            return number();
        }
    }

    // Keys match without regard to letter case (full case folding, as a
    // Unicode-aware comparison does).
    static bool sameKey(const QByteArray& key, QLatin1StringView field) {
        bool ascii = true;
        for (const char c : key) {
            ascii = ascii && uchar(c) < 0x80;
        }
        if (ascii) {
            return key.size() == field.size() &&
                   QLatin1StringView(key).compare(field, Qt::CaseInsensitive) == 0;
        }
        return QString::fromUtf8(key).compare(field, Qt::CaseInsensitive) == 0;
    }

    Field fieldOf(const QByteArray& key) {
        static const QLatin1StringView names[] = {
            QLatin1StringView("name"), QLatin1StringView("path"), QLatin1StringView("url"),
            QLatin1StringView("sha256"), QLatin1StringView("size")};
        for (int f = 0; f < 5; ++f) {
            if (sameKey(key, names[f])) {
                return Field(f);
            }
        }
        return None;
    }

    bool entry(qsizetype index) {
        PackedFileList::Entry packed;
        if (isNull()) {
            list_.entries_.push_back(packed);
            return true;
        }
        if (p_ == end_ || *p_ != '{') {
            if (!skipValue(1)) {
                return false;
            }
            return stopPlain(QStringLiteral("files[%1] bir nesne olmalı").arg(index));
        }
        const bool read = members([&] {
            if (sameKey(scratch_, QLatin1StringView("delta"))) {
                return delta(index);
            }
            const Field field = fieldOf(scratch_);
            if (field == None) {
                return skipValue(2);
            }
            if (field == Size) {
                return byteCount(packed.size);
            }
            if (isNull()) {
                packed.offset[field] = 0;
                packed.length[field] = 0;
                return true;
            }
            if (p_ < end_ && *p_ == '"') {
                return pack(packed.offset[field], packed.length[field]);
            }
            const QString key = QString::fromUtf8(scratch_);
            return skipValue(2) &&
                   stopPlain(
                       QStringLiteral("\"files[%1].%2\" bir metin olmalı").arg(index).arg(key));
        });
        if (read) {
            list_.entries_.push_back(packed);
        }
        return read;
    }

    // A whole number of bytes; any other value is skipped and leaves -1.
    bool byteCount(qint64& out) {
        out = -1;
        skipSpace();
        if (p_ == end_ || !(*p_ == '-' || (*p_ >= '0' && *p_ <= '9'))) {
            return skipValue(3);
        }
        const char* start = p_;
        bool integer = false;
        if (!JsonScanner::number(&integer)) {
            return stop(faultText());
        }
        bool ok = false;
        const qint64 value = QByteArray::fromRawData(start, p_ - start).toLongLong(&ok);
        if (integer && ok && value >= 0 && value <= kMaxSize) {
            out = value;
        }
        return true;
    }

    // An entry's "delta" object, kept when its url, sha256 and size are all
    // there and of their types.
    bool delta(qsizetype index) {
        skipSpace();
        if (p_ == end_ || *p_ != '{') {
            return skipValue(2);
        }
        PackedFileList::Delta packed;
        packed.entry = index;
        const bool read = members([&] {
            if (sameKey(scratch_, QLatin1StringView("size"))) {
                return byteCount(packed.size);
            }
            const int field = sameKey(scratch_, QLatin1StringView("url"))      ? 0
                              : sameKey(scratch_, QLatin1StringView("sha256")) ? 1
                                                                               : -1;
            skipSpace();
            if (field < 0 || p_ == end_ || *p_ != '"') {
                return skipValue(3);
            }
            return pack(packed.offset[field], packed.length[field]);
        });
        if (!list_.deltas_.empty() && list_.deltas_.back().entry == index) {
            list_.deltas_.pop_back(); // the last "delta" of an entry counts
        }
        if (read && packed.length[0] > 0 && packed.length[1] > 0 && packed.size > 0) {
            list_.deltas_.push_back(packed);
        }
        return read;
    }

    bool files(const QString& key) {
        list_.entries_.clear();
        list_.deltas_.clear();
        if (isNull()) {
            return true;
        }
        if (p_ == end_ || *p_ != '[') {
            if (!skipValue(1)) {
                return false;
            }
            return stopPlain(QStringLiteral("\"%1\" bir dizi olmalı").arg(key));
        }
        return elements([this](qsizetype index) { return entry(index); });
    }

    bool topObject() {
        return members([this] {
            return sameKey(scratch_, QLatin1StringView("files"))
                       ? files(QString::fromUtf8(scratch_))
                       : skipValue(1);
        });
    }

    PackedFileList& list_;
    QByteArray scratch_;
    Error error_;
};

FileEntry PackedFileList::at(qsizetype index) const {
    const Entry& entry = entries_[size_t(index)];
    const auto field = [&](int f) {
        return QString::fromUtf8(text_.constData() + entry.offset[f], entry.length[f]);
    };
    FileEntry result{field(0), field(1), field(2), field(3), entry.size, std::nullopt};
    const auto delta = std::lower_bound(deltas_.begin(), deltas_.end(), index,
                                        [](const Delta& d, qsizetype i) { return d.entry < i; });
    if (delta != deltas_.end() && delta->entry == index) {
        const auto text = [&](int f) {
            return QString::fromUtf8(text_.constData() + delta->offset[f], delta->length[f]);
        };
        result.delta = FileDelta{text(0), text(1), delta->size};
    }
    return result;
}

Result<PackedFileList> readFileList(const QByteArray& json) {
    if (json.size() > qsizetype(std::numeric_limits<quint32>::max())) {
        return fail(QStringLiteral("dosya listesi çok büyük"));
    }
    PackedFileList list;
    FileListReader reader(json, list);
    if (auto read = reader.read(); !read) {
        return std::unexpected(read.error());
    }
    return list;
}

Result<FileList> parseFileList(const QByteArray& json) {
    const auto packed = readFileList(json);
    if (!packed) {
        return std::unexpected(packed.error());
    }
    FileList list;
    list.files.reserve(packed->size());
    for (qsizetype i = 0; i < packed->size(); ++i) {
        list.files.append(packed->at(i));
    }
    return list;
}

QByteArray writeFileList(const FileList& list) {
    QJsonArray files;
    for (const FileEntry& entry : list.files) {
        QJsonObject object{{QStringLiteral("name"), entry.name},
                           {QStringLiteral("path"), entry.path},
                           {QStringLiteral("url"), entry.url},
                           {QStringLiteral("sha256"), entry.sha256}};
        if (entry.size >= 0) {
            object.insert(QStringLiteral("size"), entry.size);
        }
        if (entry.delta) {
            object.insert(QStringLiteral("delta"),
                          QJsonObject{{QStringLiteral("url"), entry.delta->url},
                                      {QStringLiteral("sha256"), entry.delta->sha256},
                                      {QStringLiteral("size"), entry.delta->size}});
        }
        files.append(object);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("files"), files}})
        .toJson(QJsonDocument::Indented);
}

Result<FileList> generateFileList(const QString& dir, const QString& baseUrl,
                                  const QStringList& skip, const FileListProgress& progress,
                                  const FileListHasher& hasher) {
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
    // A chunk index is published beside its file, never listed itself.
    const QSet<QString> listed(paths.begin(), paths.end());
    paths.removeIf([&](const QString& path) {
        return path.endsWith(kChunkIndexSuffix) &&
               listed.contains(path.chopped(kChunkIndexSuffix.size()));
    });
    // Code-unit order: the same on every machine, whatever the locale.
    std::sort(paths.begin(), paths.end());

    QString base = baseUrl;
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    FileList list;
    for (const QString& path : std::as_const(paths)) {
        QStringList segments;
        for (const QString& segment : path.split(QLatin1Char('/'))) {
            segments.append(QString::fromLatin1(QUrl::toPercentEncoding(segment)));
        }
        FileEntry entry{path, path, base + QLatin1Char('/') + segments.join(QLatin1Char('/')), {},
                        QFileInfo(root.filePath(path)).size()};
        if (hasher) {
            if (auto hashed = hasher(root.filePath(path), entry); !hashed) {
                return std::unexpected(hashed.error());
            }
        } else {
            entry.sha256 = computeFileHash(root.filePath(path));
            if (entry.sha256.isEmpty()) {
                return fail(QStringLiteral("dosya okunamadı: %1").arg(root.filePath(path)));
            }
        }
        list.files.append(entry);
        if (progress) {
            progress(int(list.files.size()), int(paths.size()));
        }
    }
    return list;
}

} // namespace bw
