#pragma once

// Shared by the game folder's files and the file replacement: the folders
// along a path, reached from the game folder without following a link.

#include "base/game_folder.h"

#include <QString>
#include <QStringList>

#ifdef Q_OS_WIN
#include <vector>
#include <windows.h>
#endif

namespace bw::platform {

// The elements of a game folder path; the last one is the leaf.
inline QStringList gamePathElements(const QString& path) {
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

#ifdef Q_OS_WIN
// Handles on the folders along a path, opened without delete sharing so that
// none of them can be moved, removed or replaced while they are held.
class HeldFolders {
  public:
    HeldFolders() = default;
    ~HeldFolders();
    HeldFolders(const HeldFolders&) = delete;
    HeldFolders& operator=(const HeldFolders&) = delete;
    std::vector<HANDLE> handles;
};

// Holds the folders above the leaf of `path` (made when missing and
// `create`); fails on a reparse point or anything but a folder.
QString holdParentFolders(const GameFolder& folder, const QString& path, bool create,
                          HeldFolders& held);

// The system's description of a Windows error code.
QString windowsErrorText(DWORD code);
#else
// The folder that holds the leaf of `path`, opened element by element from
// the game folder's descriptor with O_NOFOLLOW (made when missing and `create`): a descriptor to
// close, or -1 with the cause in `error`.
int openParentFolder(const GameFolder& folder, const QString& path, bool create, QString& error);
#endif

} // namespace bw::platform
