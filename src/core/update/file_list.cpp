#include "core/update/file_list.h"

#include "core/update/file_hash.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <algorithm>
#include <cstring>
#include <limits>

namespace bw {

// One pass over the JSON text: the file list's fields are copied into the
// packed list, every other value is checked and skipped.
class FileListReader {
  public:
    FileListReader(const QByteArray& json, PackedFileList& list)
        : begin_(json.constData()), p_(begin_), end_(begin_ + json.size()), list_(list) {
        // The fields' text never takes more room than the JSON that holds
        // it; pages never written cost no memory.
        list_.text_.reserve(json.size());
    }

    Result<void> read() {
        space();
        if (p_ == end_) {
            return failAt(QStringLiteral("boş yanıt"));
        }
        if (*p_ == '{') {
            if (!topObject()) {
                return std::unexpected(error_);
            }
        } else if (end_ - p_ >= 4 && std::memcmp(p_, "null", 4) == 0) {
            p_ += 4; // a bare null leaves the list empty
        } else {
            if (!skipValue(0)) {
                return std::unexpected(error_);
            }
            space();
            if (p_ != end_) {
                return failAt(QStringLiteral("JSON değerinden sonra fazla veri"));
            }
            return fail(QStringLiteral("dosya listesi bir JSON nesnesi olmalı"));
        }
        space();
        if (p_ != end_) {
            return failAt(QStringLiteral("JSON değerinden sonra fazla veri"));
        }
        return {};
    }

  private:
    static constexpr int kMaxDepth = 512;
    enum Field { Name, Path, Url, Sha256, None };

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

    void space() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) {
            ++p_;
        }
    }
    bool expect(char c) {
        space();
        if (p_ == end_ || *p_ != c) {
            return stop(QStringLiteral("'%1' bekleniyordu").arg(QLatin1Char(c)));
        }
        ++p_;
        return true;
    }

    static void appendUtf8(QByteArray& out, char32_t code) {
        if (code < 0x80) {
            out.append(char(code));
        } else if (code < 0x800) {
            out.append(char(0xC0 | (code >> 6)));
            out.append(char(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.append(char(0xE0 | (code >> 12)));
            out.append(char(0x80 | ((code >> 6) & 0x3F)));
            out.append(char(0x80 | (code & 0x3F)));
        } else {
            out.append(char(0xF0 | (code >> 18)));
            out.append(char(0x80 | ((code >> 12) & 0x3F)));
            out.append(char(0x80 | ((code >> 6) & 0x3F)));
            out.append(char(0x80 | (code & 0x3F)));
        }
    }

    bool hex4(char32_t* out) {
        if (end_ - p_ < 4) {
            return stop(QStringLiteral("eksik \\u kaçışı"));
        }
        char32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = p_[i];
            value <<= 4;
            if (c >= '0' && c <= '9') {
                value |= char32_t(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                value |= char32_t(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                value |= char32_t(c - 'A' + 10);
            } else {
                return stop(QStringLiteral("geçersiz \\u kaçışı"));
            }
        }
        p_ += 4;
        *out = value;
        return true;
    }

    // A JSON string, its text appended to `out` as UTF-8.
    bool string(QByteArray& out) {
        if (p_ == end_ || *p_ != '"') {
            return stop(QStringLiteral("metin bekleniyordu"));
        }
        ++p_;
        for (;;) {
            const char* run = p_;
            while (p_ < end_ && *p_ != '"' && *p_ != '\\' && uchar(*p_) >= 0x20) {
                ++p_;
            }
            out.append(run, p_ - run);
            if (p_ == end_) {
                return stop(QStringLiteral("metin bitmeden yanıt bitti"));
            }
            if (*p_ == '"') {
                ++p_;
                return true;
            }
            if (uchar(*p_) < 0x20) {
                return stop(QStringLiteral("metinde denetim karakteri"));
            }
            ++p_; // the backslash
            if (p_ == end_) {
                return stop(QStringLiteral("metin bitmeden yanıt bitti"));
            }
            const char escape = *p_++;
            switch (escape) {
            case '"':
                out.append('"');
                break;
            case '\\':
                out.append('\\');
                break;
            case '/':
                out.append('/');
                break;
            case 'b':
                out.append('\b');
                break;
            case 'f':
                out.append('\f');
                break;
            case 'n':
                out.append('\n');
                break;
            case 'r':
                out.append('\r');
                break;
            case 't':
                out.append('\t');
                break;
            case 'u': {
                char32_t code = 0;
                if (!hex4(&code)) {
                    return false;
                }
                if (code >= 0xD800 && code <= 0xDBFF && end_ - p_ >= 6 && p_[0] == '\\' &&
                    p_[1] == 'u') {
                    const char* back = p_;
                    p_ += 2;
                    char32_t low = 0;
                    if (!hex4(&low)) {
                        return false;
                    }
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    } else {
                        p_ = back;
                    }
                }
                if (code >= 0xD800 && code <= 0xDFFF) {
                    code = 0xFFFD; // a lone surrogate
                }
                appendUtf8(out, code);
                break;
            }
            default:
                return stop(QStringLiteral("geçersiz kaçış"));
            }
        }
    }

    bool number() {
        const char* start = p_;
        if (p_ < end_ && *p_ == '-') {
            ++p_;
        }
        const auto digits = [this] {
            const char* from = p_;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
                ++p_;
            }
            return p_ - from;
        };
        const char* intStart = p_;
        const auto intDigits = digits();
        if (intDigits == 0 || (intDigits > 1 && *intStart == '0')) {
            p_ = start;
            return stop(QStringLiteral("geçersiz sayı"));
        }
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            if (digits() == 0) {
                return stop(QStringLiteral("geçersiz sayı"));
            }
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) {
                ++p_;
            }
            if (digits() == 0) {
                return stop(QStringLiteral("geçersiz sayı"));
            }
        }
        return true;
    }

    bool literal(const char* word, qsizetype length) {
        if (end_ - p_ < length || std::memcmp(p_, word, size_t(length)) != 0) {
            return stop(QStringLiteral("geçersiz değer"));
        }
        p_ += length;
        return true;
    }

    bool isNull() {
        space();
        if (end_ - p_ >= 4 && std::memcmp(p_, "null", 4) == 0) {
            p_ += 4;
            return true;
        }
        return false;
    }

    // Any JSON value, checked and not kept.
    bool skipValue(int depth) {
        if (depth > kMaxDepth) {
            return stop(QStringLiteral("iç içe yapı çok derin"));
        }
        space();
        if (p_ == end_) {
            return stop(QStringLiteral("değer bitmeden yanıt bitti"));
        }
        switch (*p_) {
        case '"':
            scratch_.clear();
            return string(scratch_);
        case '{':
            ++p_;
            space();
            if (p_ < end_ && *p_ == '}') {
                ++p_;
                return true;
            }
            for (;;) {
                space();
                scratch_.clear();
                if (!string(scratch_) || !expect(':') || !skipValue(depth + 1)) {
                    return false;
                }
                space();
                if (p_ < end_ && *p_ == ',') {
                    ++p_;
                    continue;
                }
                return expect('}');
            }
        case '[':
            ++p_;
            space();
            if (p_ < end_ && *p_ == ']') {
                ++p_;
                return true;
            }
            for (;;) {
                if (!skipValue(depth + 1)) {
                    return false;
                }
                space();
                if (p_ < end_ && *p_ == ',') {
                    ++p_;
                    continue;
                }
                return expect(']');
            }
        case 't':
            return literal("true", 4);
        case 'f':
            return literal("false", 5);
        case 'n':
            return literal("null", 4);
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
            QLatin1StringView("sha256")};
        for (int f = 0; f < 4; ++f) {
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
        ++p_;
        space();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            list_.entries_.push_back(packed);
            return true;
        }
        for (;;) {
            space();
            scratch_.clear();
            if (!string(scratch_) || !expect(':')) {
                return false;
            }
            const Field field = fieldOf(scratch_);
            if (field == None) {
                if (!skipValue(2)) {
                    return false;
                }
            } else if (isNull()) {
                packed.offset[field] = 0;
                packed.length[field] = 0;
            } else if (p_ < end_ && *p_ == '"') {
                const qsizetype offset = list_.text_.size();
                if (!string(list_.text_)) {
                    return false;
                }
                packed.offset[field] = quint32(offset);
                packed.length[field] = quint32(list_.text_.size() - offset);
            } else {
                const QString key = QString::fromUtf8(scratch_);
                if (!skipValue(2)) {
                    return false;
                }
                return stopPlain(
                    QStringLiteral("\"files[%1].%2\" bir metin olmalı").arg(index).arg(key));
            }
            space();
            if (p_ < end_ && *p_ == ',') {
                ++p_;
                continue;
            }
            if (!expect('}')) {
                return false;
            }
            list_.entries_.push_back(packed);
            return true;
        }
    }

    bool files(const QString& key) {
        list_.entries_.clear();
        if (isNull()) {
            return true;
        }
        if (p_ == end_ || *p_ != '[') {
            if (!skipValue(1)) {
                return false;
            }
            return stopPlain(QStringLiteral("\"%1\" bir dizi olmalı").arg(key));
        }
        ++p_;
        space();
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        for (qsizetype index = 0;; ++index) {
            space();
            if (!entry(index)) {
                return false;
            }
            space();
            if (p_ < end_ && *p_ == ',') {
                ++p_;
                continue;
            }
            return expect(']');
        }
    }

    bool topObject() {
        ++p_;
        space();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        for (;;) {
            space();
            scratch_.clear();
            if (!string(scratch_) || !expect(':')) {
                return false;
            }
            if (sameKey(scratch_, QLatin1StringView("files"))) {
                if (!files(QString::fromUtf8(scratch_))) {
                    return false;
                }
            } else if (!skipValue(1)) {
                return false;
            }
            space();
            if (p_ < end_ && *p_ == ',') {
                ++p_;
                continue;
            }
            return expect('}');
        }
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    PackedFileList& list_;
    QByteArray scratch_;
    Error error_;
};

FileEntry PackedFileList::at(qsizetype index) const {
    const Entry& entry = entries_[size_t(index)];
    const auto field = [&](int f) {
        return QString::fromUtf8(text_.constData() + entry.offset[f], entry.length[f]);
    };
    return {field(0), field(1), field(2), field(3)};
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
