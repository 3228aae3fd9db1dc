#include "core/update/game_path.h"

#include <QDir>
#include <QFileInfo>

namespace bw {

namespace {

// Names that Windows opens as devices whatever their extension.
bool isReservedWindowsName(const QString& element) {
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
    shown.replace(QChar(0), QLatin1String("\\0"));
    if (listedPath.contains(QChar(0))) {
        return fail(QStringLiteral("\"%1\" yolu NUL karakteri içeriyor").arg(shown));
    }
    QString path = listedPath;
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
        if (element.isEmpty() || element == QLatin1String(".")) {
            continue;
        }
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
    return QDir::cleanPath(path);
}

namespace {

Result<QString> resolveFrom(const QString& root, const QString& localPath) {
    const auto leaves = [&localPath] {
        return fail(QStringLiteral("\"%1\" yolundaki bir bağlantı oyun klasörünün dışına çıkıyor")
                        .arg(localPath));
    };
    if (root.isEmpty()) {
        return leaves();
    }
    // The deepest element that exists decides where the rest is created.
    QStringList elements = localPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QStringList rest;
    while (!elements.isEmpty()) {
        const QFileInfo info(root + QLatin1Char('/') + elements.join(QLatin1Char('/')));
        if (info.exists()) {
            break;
        }
        // A link that leads nowhere: where a write through it would land
        // cannot be checked.
        if (info.isSymLink() || info.isJunction()) {
            return leaves();
        }
        rest.prepend(elements.takeLast());
    }
    QString reached = root;
    if (!elements.isEmpty()) {
        reached = QFileInfo(root + QLatin1Char('/') + elements.join(QLatin1Char('/')))
                      .canonicalFilePath();
        if (reached.isEmpty() || !reached.startsWith(root + QLatin1Char('/'))) {
            return leaves();
        }
    }
    QString relative = QDir(root).relativeFilePath(reached);
    if (relative == QLatin1String(".")) {
        relative.clear();
    }
    for (const QString& element : std::as_const(rest)) {
        relative += (relative.isEmpty() ? QString() : QStringLiteral("/")) + element;
    }
    return relative;
}

} // namespace

Result<QString> resolveInGameFolder(const QString& localPath, LinkCache* cache) {
    LinkCache own;
    if (!cache) {
        cache = &own;
    }
    if (cache->root.isEmpty()) {
        cache->root = QFileInfo(QDir::currentPath()).canonicalFilePath();
    }
    const QString& root = cache->root;
    // The folder is followed once per run; the file itself only when it is
    // a link.
    const qsizetype slash = localPath.lastIndexOf(QLatin1Char('/'));
    QString folder;
    if (slash > 0) {
        const QString listed = localPath.left(slash);
        const auto known = cache->folders.constFind(listed);
        if (known != cache->folders.constEnd()) {
            folder = *known;
        } else {
            const auto resolved = resolveFrom(root, listed);
            if (!resolved) {
                return fail(
                    QStringLiteral("\"%1\" yolundaki bir bağlantı oyun klasörünün dışına çıkıyor")
                        .arg(localPath));
            }
            folder = *resolved;
            cache->folders.insert(listed, folder);
        }
    }
    const QString name = localPath.mid(slash + 1);
    const QString path = folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
    const QFileInfo info(root + QLatin1Char('/') + path);
    if (info.isSymLink() || info.isJunction()) {
        const auto resolved = resolveFrom(root, path);
        if (!resolved) {
            return fail(
                QStringLiteral("\"%1\" yolundaki bir bağlantı oyun klasörünün dışına çıkıyor")
                    .arg(localPath));
        }
        return resolved;
    }
    return path;
}

} // namespace bw
