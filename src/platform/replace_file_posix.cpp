#include "platform/replace_file.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace bw::platform {

QString replaceFile(const QString& source, const QString& target) {
    // rename(2) replaces an existing target atomically, also one in use.
    if (std::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) !=
        0) {
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    return {};
}

void removeAsideFiles(const QString&) {}

} // namespace bw::platform
