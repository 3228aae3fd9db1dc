/*
 * Gives both platforms the same two refusal texts, and builds a whole-file write from
 * openGameFile, replaceFile and removeGameFile, so that `path` keeps either its old content or all
 * of `bytes`.
 */
#include "platform/game_files.h"

#include "platform/replace_file.h"

#include <QFile>

namespace bw::platform {

QString linkRefusedText() {
    return QStringLiteral("yolda bir bağlantı var; bağlantılar izlenmez");
}

QString notRegularFileText() {
    return QStringLiteral("düz bir dosya değil");
}

QString writeGameFile(const GameFolder& folder, const QString& path, const QString& temporary,
                      const QByteArray& bytes) {
    QFile file;
    QString error = openGameFile(folder, temporary, GameFileMode::Create, file);
    // A short write counts as a failure, with the file's own error text as the cause.
    if (error.isEmpty() && file.write(bytes) != bytes.size()) {
        error = file.errorString();
    }
    file.close();
    if (error.isEmpty()) {
        error = replaceFile(folder, temporary, path);
    }
    // On any failure the temporary file is removed and the first cause is returned.
    if (!error.isEmpty()) {
        removeGameFile(folder, temporary);
    }
    return error;
}

} // namespace bw::platform
