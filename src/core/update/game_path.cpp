#include "core/update/game_path.h"

#include <QDir>

namespace bw {

Result<QString> gamePath(const QString& listedPath) {
    QString path = listedPath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const auto refuse = [&listedPath] {
        return fail(QStringLiteral("\"%1\" yolu oyun klasörünün dışına çıkıyor").arg(listedPath));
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
        } else {
            ++depth;
        }
    }
    return QDir::cleanPath(path);
}

} // namespace bw
