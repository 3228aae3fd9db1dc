#include "base/game_folder.h"

#include <QDir>
#include <QFileInfo>

namespace bw {

GameFolder::GameFolder(const QString& path)
    : path_(QDir::cleanPath(QFileInfo(path).absoluteFilePath())) {}

QString GameFolder::filePath(const QString& relative) const {
    // A root folder ("/", "C:/") already ends with its separator.
    return path_.endsWith(QLatin1Char('/')) ? path_ + relative
                                            : path_ + QLatin1Char('/') + relative;
}

} // namespace bw
