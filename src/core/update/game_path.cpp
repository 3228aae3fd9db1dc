/*
 * Checks file list paths before anything in the game folder is touched. gamePath turns a listed
 * path into a local relative path, refusing one that is rooted, names a drive, climbs out through
 * "..", or holds a name that Windows or the launcher reserves. refuseLinks then walks that result
 * one element at a time and refuses it when any existing element is a link. It remembers the
 * folders it has checked in a LinkCache that can be shared across entries.
 */
#include "core/update/game_path.h"

#include "platform/game_files.h"

#include <QDir>

namespace bw {

namespace {

// Names that Windows opens as devices whatever their extension.
bool isReservedWindowsName(const QString& element) {
    // Only the part before the first dot counts, upper-cased and with trailing blanks trimmed, so
    // "con .txt", "Con" and "nul.tar.gz" are all reserved.
    QString base = element.section(QLatin1Char('.'), 0, 0).toUpper();
    while (base.endsWith(QLatin1Char(' '))) {
        base.chop(1);
    }
    static const QLatin1StringView plain[] = {
        QLatin1StringView("CON"), QLatin1StringView("PRN"),    QLatin1StringView("AUX"),
        QLatin1StringView("NUL"), QLatin1StringView("CONIN$"), QLatin1StringView("CONOUT$"),
    };
    for (const auto name : plain) {
        if (base == name) {
            return true;
        }
    }
    // Only exactly four characters match: "COM1" and "LPT9" are reserved, while "COM0" and "COM10"
    // are not.
    if (base.size() == 4 &&
        (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT")))) {
        const char16_t digit = base[3].unicode();
        // 1-9 and the superscript digits Windows also reserves.
        return (digit >= u'1' && digit <= u'9') || digit == u'\u00b9' || digit == u'\u00b2' ||
               digit == u'\u00b3';
    }
    return false;
}

} // namespace

Result<QString> gamePath(const QString& listedPath) {
    QString shown = listedPath;
    // The message shows NUL as \0 so the error text itself holds no NUL character.
    shown.replace(QChar(0), QLatin1String("\\0"));
    if (listedPath.contains(QChar(0))) {
        return fail(QStringLiteral("\"%1\" yolu NUL karakteri içeriyor").arg(shown));
    }
    QString path = listedPath;
    // Backslashes become "/" first, so the later checks treat both separators alike and
    // "\\server\share" is caught as rooted.
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const auto refuse = [&shown] {
        return fail(QStringLiteral("\"%1\" yolu oyun klasörünün dışına çıkıyor").arg(shown));
    };
    // Rooted ("/x", "\x"), UNC and device paths ("\\server\share", "\\?\C:").
    if (path.startsWith(QLatin1Char('/'))) {
        return refuse();
    }
    // A drive letter: "C:", "C:x", "C:\x".
    if (path.size() >= 2 && path[1] == QLatin1Char(':') && path[0].isLetter() &&
        path[0].unicode() < 128) {
        return refuse();
    }
    int depth = 0;
    for (const QString& element : path.split(QLatin1Char('/'))) {
        // Empty and "." elements are skipped, so "a//./b" has depth 2.
        if (element.isEmpty() || element == QLatin1String(".")) {
            continue;
        }
        // ".." is handled before the name checks, which would otherwise refuse it for ending in a
        // dot. Depth runs through the whole path: "a/../../b" reaches -1 at the second ".." and is
        // refused, while "a/../b" passes.
        if (element == QLatin1String("..")) {
            if (--depth < 0) {
                return refuse();
            }
            continue;
        }
        ++depth;
        if (isReservedWindowsName(element) || element.endsWith(QLatin1Char('.')) ||
            element.endsWith(QLatin1Char(' '))) {
            return fail(
                QStringLiteral("\"%1\" yolu Windows'ta kullanılamayan bir ad içeriyor: \"%2\"")
                    .arg(shown, element));
        }
        if (element.contains(kPartialSuffix, Qt::CaseInsensitive)) {
            return fail(QStringLiteral(
                            "\"%1\" yolu başlatıcının geçici dosyalarına ayrılmış bir ad içeriyor")
                            .arg(shown));
        }
    }
    // cleanPath resolves the "." and ".." elements already checked, so "a/../b" becomes "b".
    return QDir::cleanPath(path);
}

Result<QString> refuseLinks(const GameFolder& folder, const QString& localPath, LinkCache* cache) {
    LinkCache own;
    if (!cache) {
        cache = &own;
    }
    const QStringList elements = localPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path;
    for (qsizetype i = 0; i < elements.size(); ++i) {
        // Each step checks one more prefix: "a/b/c.pak" checks "a", then "a/b", then "a/b/c.pak".
        path += (i > 0 ? QStringLiteral("/") : QString()) + elements[i];
        const bool inner = i + 1 < elements.size();
        // Only folders are cached, so the last element is checked on every call.
        if (inner && cache->folders.contains(path)) {
            continue;
        }
        if (platform::isLink(folder, path)) {
            return fail(QStringLiteral("\"%1\" yolunda bir bağlantı var; bağlantılar izlenmez")
                            .arg(localPath));
        }
        // A folder is cached only after it has passed, so a refused path caches nothing from its
        // link onward.
        if (inner) {
            cache->folders.insert(path);
        }
    }
    return localPath;
}

} // namespace bw
