/*
 * Reads the update server's file list JSON in one pass into a PackedFileList, which keeps every
 * entry's text fields in one UTF-8 buffer as offset and length pairs and builds FileEntry values
 * only when at() is called. FileListReader walks the top object, then the "files" array, then each
 * entry object and its optional "delta" object. The read stops on a malformed value or on an entry
 * value of the wrong type. parseFileList expands the whole packed list into a FileList, and
 * writeFileList goes back to JSON through QJsonDocument. generateFileList builds a list from a
 * folder on disk, hashing each file in sorted path order.
 */
#include "core/update/file_list.h"

#include "core/json_scanner.h"
#include "core/update/chunk_index.h"
#include "core/update/file_hash.h"
#include "core/update/xxh64.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUrl>
#include <algorithm>
#include <iterator>
#include <limits>
#include <string_view>

namespace bw {

// One pass over the JSON text: the file list's fields are copied into the
// packed list, every other value is checked and skipped.
class FileListReader : JsonScanner {
  public:
    FileListReader(const QByteArray& json, PackedFileList& list)
        : JsonScanner(json.constData(), json.constData() + json.size(), kMaxDepth), list_(list) {
        // The fields' text never takes more room than the JSON that holds
        // it; pages never written cost no memory.
        list_.text_.reserve(json.size());
    }

    // A bare top-level null is accepted and leaves the list empty. Any other value that is not an
    // object is still scanned whole, so trailing data is reported before the type: "[1] x" fails
    // at the extra "x", while "[1]" fails as not being an object.
    Result<void> read() {
        skipSpace();
        if (p_ == end_) {
            return failAt(QStringLiteral("boş yanıt"));
        }
        if (*p_ == '{') {
            if (!topObject()) {
                return error();
            }
        } else if (!literal("null")) { // a bare null leaves the list empty
            if (!skipValue()) {
                return error();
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
    // How many arrays and objects a list may nest.
    static constexpr int kMaxDepth = 512;
    // The largest size JSON numbers hold exactly.
    static constexpr qint64 kMaxSize = qint64(1) << 53;
    // An entry's text fields, in the order of PackedFileList::Entry's.
    static constexpr std::string_view kEntryFields[] = {"name", "path", "url", "sha256"};
    // A delta's text fields, in the order of PackedFileList::Delta's.
    static constexpr std::string_view kDeltaFields[] = {"url", "sha256", "xxh64"};

    // Appends the byte offset from the start of the JSON where scanning stopped, so each fault
    // names its place.
    std::unexpected<Error> failAt(const QString& what) {
        return fail(QStringLiteral("%1 (konum %2)").arg(what).arg(p_ - begin_));
    }
    // Why the read stopped: a value of the wrong type, or what the scanner
    // found where it stopped.
    std::unexpected<Error> error() {
        // A wrong-type stop fills wrongType_ before the walk unwinds, so a non-empty message there
        // takes priority over whatever the scanner reports at p_.
        return wrongType_.message.isEmpty() ? failAt(faultText()) : std::unexpected(wrongType_);
    }
    // Returns false so the walk unwinds as it does on any scanner fault; error() then reports this
    // message instead of a scanner fault.
    bool stopWrongType(const QString& what) {
        wrongType_ = Error{what};
        return false;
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
        case Fault::BadWord:
            return QStringLiteral("geçersiz değer");
        case Fault::MissingValue:
            return QStringLiteral("değer bitmeden yanıt bitti");
        case Fault::TooDeep:
            return QStringLiteral("iç içe yapı çok derin");
        case Fault::BadNumber:
        // BadNumber and None both fall through to the number message below the switch.
        case Fault::None:
            break;
        }
        return QStringLiteral("geçersiz sayı");
    }

    // A string at p_, its text kept in the list's text as `offset`, `length`.
    bool pack(quint32& offset, quint32& length) {
        // The string's text is appended to text_, so its offset is the buffer's size before the
        // call. For example, with 10 bytes already held and "abc" read, the field gets offset 10
        // and length 3. The quint32 casts hold because readFileList caps the JSON at quint32's
        // range and the text never outgrows the JSON.
        const qsizetype start = list_.text_.size();
        if (!string(&list_.text_, Utf8::AsItStands)) {
            return false;
        }
        offset = quint32(start);
        length = quint32(list_.text_.size() - start);
        return true;
    }

    // Consumes a null if one is next after whitespace; otherwise it leaves p_ at the value's first
    // character for the caller's type check.
    bool isNull() {
        skipSpace();
        return literal("null");
    }

    bool entry(qsizetype index) {
        PackedFileList::Entry packed;
        // A null entry is kept with every field empty and a size of -1, so later indices still
        // match array positions.
        if (isNull()) {
            list_.entries_.push_back(packed);
            return true;
        }
        if (p_ == end_ || *p_ != '{') {
            // The value is scanned first, so a malformed value reports the scanner's fault; only a
            // well-formed value of the wrong type records the type message.
            return skipValue() &&
                   stopWrongType(QStringLiteral("files[%1] bir nesne olmalı").arg(index));
        }
        const bool read = object([&](const QByteArray& key) {
            if (keyIs(key, "delta")) {
                return delta(index);
            }
            if (keyIs(key, "size")) {
                return byteCount(packed.size);
            }
            const size_t field = keyIndex(key, kEntryFields);
            if (field == std::size(kEntryFields)) {
                return skipValue();
            }
            // A null text field is reset to empty, which also undoes an earlier value for the same
            // key.
            if (isNull()) {
                packed.offset[field] = 0;
                packed.length[field] = 0;
                return true;
            }
            if (p_ < end_ && *p_ == '"') {
                return pack(packed.offset[field], packed.length[field]);
            }
            const QString name = QString::fromUtf8(key);
            return skipValue() &&
                   stopWrongType(
                       QStringLiteral("\"files[%1].%2\" bir metin olmalı").arg(index).arg(name));
        });
        // The entry is stored only after its whole object is read, which is after any "delta"
        // inside it was stored under the same index.
        if (read) {
            list_.entries_.push_back(packed);
        }
        return read;
    }

    // A whole number of bytes; any other value is skipped and leaves -1.
    bool byteCount(qint64& out) {
        // Any failed check below leaves -1. A fraction, a negative number or a value above 2^53,
        // such as 9007199254740993, is read and skipped rather than rejected.
        out = -1;
        if (peek() != Value::Number) {
            return skipValue();
        }
        const char* start = p_;
        bool integer = false;
        if (!number(&integer)) {
            return false;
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
        // A delta that is not an object is skipped without failing the read, unlike a wrong-typed
        // text field of the entry.
        if (peek() != Value::Object) {
            return skipValue();
        }
        PackedFileList::Delta packed;
        packed.entry = index;
        const bool read = object([&](const QByteArray& key) {
            if (keyIs(key, "size")) {
                return byteCount(packed.size);
            }
            const size_t field = keyIndex(key, kDeltaFields);
            // Delta fields of another type are skipped, not refused, so such a delta is dropped
            // below for lacking a url or sha256 instead of failing the list.
            if (field == std::size(kDeltaFields) || peek() != Value::String) {
                return skipValue();
            }
            return pack(packed.offset[field], packed.length[field]);
        });
        // Entries are read in order, so only the newest delta can belong to this index. Removing
        // it keeps one delta per entry and keeps deltas_ sorted by entry, as the binary search in
        // at() needs. The last delta decides even when it is then rejected below.
        if (!list_.deltas_.empty() && list_.deltas_.back().entry == index) {
            list_.deltas_.pop_back(); // the last "delta" of an entry counts
        }
        // A delta is kept only with a non-empty url (field 0), a non-empty sha256 (field 1) and a
        // positive size; xxh64 may stay empty.
        if (read && packed.length[0] > 0 && packed.length[1] > 0 && packed.size > 0) {
            list_.deltas_.push_back(packed);
        }
        return read;
    }

    bool files(const QString& key) {
        // Clearing here makes a repeated "files" key replace the earlier array instead of adding
        // to it. It also restarts the entry indices at 0, which the deltas refer to.
        list_.entries_.clear();
        list_.deltas_.clear();
        if (isNull()) {
            return true;
        }
        if (p_ == end_ || *p_ != '[') {
            return skipValue() && stopWrongType(QStringLiteral("\"%1\" bir dizi olmalı").arg(key));
        }
        return array([this](qsizetype index) { return entry(index); });
    }

    bool topObject() {
        return object([this](const QByteArray& key) {
            // Every top-level key other than "files" is scanned and ignored, so a missing "files"
            // key leaves the list empty.
            return keyIs(key, "files") ? files(QString::fromUtf8(key)) : skipValue();
        });
    }

    // The list being filled; the reader writes its private members through friendship.
    PackedFileList& list_;
    Error wrongType_;
};

FileEntry PackedFileList::at(qsizetype index) const {
    // The index must be in range. Fields follow kEntryFields: 0 is name, 1 path, 2 url and 3
    // sha256. A field that was absent or null has length 0 and yields an empty string.
    const Entry& entry = entries_[size_t(index)];
    const auto field = [&](int f) {
        return QString::fromUtf8(text_.constData() + entry.offset[f], entry.length[f]);
    };
    FileEntry result{field(0), field(1), field(2), field(3), entry.size, std::nullopt};
    // deltas_ is sorted by entry index, so a binary search finds this entry's delta if it has one.
    const auto delta = std::lower_bound(deltas_.begin(), deltas_.end(), index,
                                        [](const Delta& d, qsizetype i) { return d.entry < i; });
    if (delta != deltas_.end() && delta->entry == index) {
        const auto text = [&](int f) {
            return QString::fromUtf8(text_.constData() + delta->offset[f], delta->length[f]);
        };
        // Delta fields follow kDeltaFields: 0 is url, 1 sha256 and 2 xxh64, and the last is turned
        // into a number by parseXxh64Hex.
        result.delta = FileDelta{text(0), text(1), delta->size, parseXxh64Hex(text(2))};
    }
    return result;
}

Result<PackedFileList> readFileList(const QByteArray& json) {
    // Offsets and lengths are quint32 and the packed text never exceeds the JSON, so a larger
    // input is refused before reading.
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
        // A negative size means unknown and is left out, which parseFileList reads back as -1.
        if (entry.size >= 0) {
            object.insert(QStringLiteral("size"), entry.size);
        }
        if (entry.delta) {
            QJsonObject delta{{QStringLiteral("url"), entry.delta->url},
                              {QStringLiteral("sha256"), entry.delta->sha256},
                              {QStringLiteral("size"), entry.delta->size}};
            if (entry.delta->xxh64) {
                delta.insert(QStringLiteral("xxh64"), xxh64Hex(*entry.delta->xxh64));
            }
            object.insert(QStringLiteral("delta"), delta);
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
    // Hidden files are included. Each path from the iterator is made relative to root, with "/"
    // separators, before it is matched exactly against the skip list.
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
    // An index file is dropped only when its base file survived the skip list. "a.pak" plus the
    // suffix goes when "a.pak" is listed, but stays as an ordinary file when "a.pak" is absent.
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
        // Each segment is percent-encoded on its own, so the slashes between segments stay
        // literal.
        for (const QString& segment : path.split(QLatin1Char('/'))) {
            segments.append(QString::fromLatin1(QUrl::toPercentEncoding(segment)));
        }
        FileEntry entry{path,
                        path,
                        base + QLatin1Char('/') + segments.join(QLatin1Char('/')),
                        {},
                        QFileInfo(root.filePath(path)).size()};
        if (hasher) {
            // A hasher error ends the whole generation with that error, and no partial list is
            // returned.
            if (auto hashed = hasher(root.filePath(path), entry); !hashed) {
                return std::unexpected(hashed.error());
            }
        } else {
            entry.sha256 = computeFileHash(root.filePath(path));
            // The default hash yields an empty digest when the file cannot be read, and that
            // becomes a failure here.
            if (entry.sha256.isEmpty()) {
                return fail(QStringLiteral("dosya okunamadı: %1").arg(root.filePath(path)));
            }
        }
        list.files.append(entry);
        if (progress) {
            // Reports files done against files found after skipping and index removal, for example
            // 3 of 10.
            progress(int(list.files.size()), int(paths.size()));
        }
    }
    return list;
}

} // namespace bw
