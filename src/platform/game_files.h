#pragma once

#include "base/game_folder.h"

#include <QString>

class QFile;

namespace bw::platform {

// The one way into the game folder for every file the launcher creates,
// replaces, resumes or removes. Paths are relative to `folder`, "/" between
// elements, without "." or "..". No link is followed on any element or at
// the leaf (a symbolic link on POSIX, any reparse point, junctions included,
// on Windows): the folders along the path are opened one by one from the
// game folder (on POSIX from a descriptor of it, with openat) and held while
// the call works, so none can be swapped for a link meanwhile. The game
// folder's own path is taken as given. Only regular files are opened. Each
// function returns the empty text on success, else the cause.

enum class GameFileMode {
    // An existing file, to read.
    Read,
    // An existing file that has no other name (a hard link is refused, so
    // that nothing outside is written through it), to read and extend.
    Resume,
    // A new empty file (0666 less the umask) in place of whatever stood at
    // the name: a file, a link (not what it leads to), a FIFO, a folder with
    // all it holds. For the launcher's own names only.
    Create,
};

// Opens `path` into `file` (unbuffered; read-only for Read, else read-write).
QString openGameFile(const GameFolder& folder, const QString& path, GameFileMode mode, QFile& file);

// Makes the missing folders above the leaf of `path` (0777).
QString makeGameFolders(const GameFolder& folder, const QString& path);

// Writes `bytes` as the whole new content of `path` in one step: into a new
// file at `temporary` (beside it, one of the launcher's own names), then
// moved over `path`.
QString writeGameFile(const GameFolder& folder, const QString& path, const QString& temporary,
                      const QByteArray& bytes);

// Removes what stands at `path` (a file, a link, a FIFO; a folder with all
// it holds only when `folders`). Nothing there counts as removed.
QString removeGameFile(const GameFolder& folder, const QString& path, bool folders = false);

// Whether `path` itself is a link (its folders are not looked at).
bool isLink(const GameFolder& folder, const QString& path);

// The cause texts of the refusals above.
QString linkRefusedText();
QString notRegularFileText();

} // namespace bw::platform
