/*
 * Parses INI text into sections of key/value pairs, keeping names as written or folding section
 * and key names to lower case. read loads a file from the game folder and hands its bytes to
 * parse, and lookups fold their names the same way. The first malformed line stops parsing, with a
 * message giving its line number.
 */
#include "core/config/ini_file.h"

#include <QFile>
#include <QStringList>

namespace bw {

namespace {

bool isCommentLine(const QString& trimmed) {
    return trimmed.startsWith(QLatin1Char('#')) || trimmed.startsWith(QLatin1Char(';'));
}

// Drops an inline comment (from the first "#" or ";") with the white space
// before it, then a matching pair of enclosing quotes.
QString cleanValue(QString value) {
    // Example: in "a;b#c" the cut is at index 1, leaving "a". With only one of the two signs
    // present, max picks the index that was found. A "#" inside quotes is cut too.
    const qsizetype hash = value.indexOf(QLatin1Char('#'));
    const qsizetype semi = value.indexOf(QLatin1Char(';'));
    qsizetype cut = -1;
    if (hash >= 0 && semi >= 0) {
        cut = std::min(hash, semi);
    } else {
        cut = std::max(hash, semi);
    }
    if (cut >= 0) {
        value.truncate(cut);
    }
    value = value.trimmed();
    if (value.size() >= 2) {
        const QChar first = value.front();
        // Both ends must carry the same quote: 'x' gives x, while 'x" stays as written.
        if ((first == QLatin1Char('"') || first == QLatin1Char('\'')) && value.back() == first) {
            value = value.mid(1, value.size() - 2);
        }
    }
    return value;
}

} // namespace

Result<IniFile> IniFile::read(const GameFolder& folder, const QString& fileName, Names names) {
    QFile file(folder.filePath(fileName));
    if (!file.open(QIODevice::ReadOnly)) {
        return fail(QStringLiteral("open %1: %2").arg(fileName, file.errorString()));
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return fail(QStringLiteral("read %1: %2").arg(fileName, file.errorString()));
    }
    return parse(bytes, names);
}

Result<IniFile> IniFile::parse(const QByteArray& bytes, Names names) {
    IniFile ini;
    ini.names_ = names;
    QByteArray data = bytes;
    // A UTF-8 byte order mark would otherwise stick to the first section or key name.
    if (data.startsWith("\xEF\xBB\xBF")) {
        data.remove(0, 3);
    }
    // Splitting on "\n" leaves the "\r" of CRLF line ends, which trimmed() removes.
    const QStringList lines = QString::fromUtf8(data).split(QLatin1Char('\n'));
    // Keys that come before any section header go under the empty section name.
    QString section;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // This is the 1-based file line. It stays right after continuations, because i has already
        // moved past the joined lines.
        const qsizetype lineNumber = i + 1;
        QString line = lines[i].trimmed();
        if (line.isEmpty() || isCommentLine(line)) {
            continue;
        }
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']'))) {
                return fail(
                    QStringLiteral("satır %1: kapanmamış bölüm adı: %2").arg(lineNumber).arg(line));
            }
            section = ini.fold(line.mid(1, line.size() - 2).trimmed());
            // The section is created even when no keys follow, so hasSection finds a section that
            // has no keys.
            ini.sections_[section];
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        const qsizetype sep = (eq >= 0 && colon >= 0) ? std::min(eq, colon) : std::max(eq, colon);
        if (sep < 0) {
            return fail(QStringLiteral("satır %1: anahtar ile değer arasında ayırıcı yok: %2")
                            .arg(lineNumber)
                            .arg(line));
        }
        const QString key = line.left(sep).trimmed();
        if (key.isEmpty()) {
            return fail(QStringLiteral("satır %1: anahtar adı boş: %2").arg(lineNumber).arg(line));
        }
        QString value = line.mid(sep + 1).trimmed();
        // A trailing backslash joins the next line to the value.
        while (value.endsWith(QLatin1Char('\\'))) {
            value.chop(1);
            if (++i >= lines.size()) {
                break;
            }
            value += lines[i].trimmed();
        }
        // Comment and quote cleaning runs on the joined value, and a repeated key in a section
        // keeps its last value.
        ini.sections_[section][ini.fold(key)] = cleanValue(value);
    }
    return ini;
}

QString IniFile::fold(const QString& name) const {
    return names_ == Names::FoldToLower ? name.toLower() : name;
}

bool IniFile::hasSection(const QString& section) const {
    return sections_.contains(fold(section));
}

QString IniFile::value(const QString& section, const QString& key) const {
    const auto it = sections_.constFind(fold(section));
    // A missing section or key gives a null QString.
    return it == sections_.constEnd() ? QString() : it->value(fold(key));
}

} // namespace bw
