#include "platform/replace_file.h"

#include "platform/game_files_internal.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace bw::platform {

QString replaceFile(const GameFolder& folder, const QString& source, const QString& target) {
    // Both names in one folder, reached without following a link; rename(2)
    // replaces an existing target atomically (a link there is replaced, not
    // followed).
    const QStringList from = gamePathElements(source);
    const QStringList to = gamePathElements(target);
    if (from.isEmpty() || to.isEmpty() ||
        from.mid(0, from.size() - 1) != to.mid(0, to.size() - 1)) {
        return QString::fromLocal8Bit(std::strerror(EXDEV));
    }
    QString error;
    const int dir = openParentFolder(folder, target, false, error);
    if (dir < 0) {
        return error;
    }
    const int result = ::renameat(dir, QFile::encodeName(from.last()).constData(), dir,
                                  QFile::encodeName(to.last()).constData());
    const int code = errno;
    ::close(dir);
    return result == 0 ? QString() : QString::fromLocal8Bit(std::strerror(code));
}

void removeAsideFiles(const GameFolder&) {}

} // namespace bw::platform
