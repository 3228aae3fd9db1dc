#pragma once

#include "base/error.h"

#include <QHash>
#include <QString>

namespace bw {

// Every name that ends in this suffix is the launcher's own: a download is
// written to `path + kPartialSuffix` first (and its resume data to
// `path + kPartialSuffix + kResumeDataSuffix`). gamePath refuses any listed
// path element that contains the suffix, so a file list can never name one
// of these files, neither to be overwritten nor to be read as a game file.
inline constexpr QLatin1StringView kPartialSuffix(".bwpart");
inline constexpr QLatin1StringView kResumeDataSuffix(".meta");

// The local form of a listed `path` (separators made "/", "." and ".."
// resolved) when it stays inside the game folder and is a name that every
// platform can hold. Refused with a cause when it is absolute or rooted,
// names a drive or volume, climbs out through ".." ("/" and "\" both
// count as separators), holds a NUL character, has an element that Windows
// treats specially (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an
// extension, or ending in a dot or a blank) or contains kPartialSuffix.
Result<QString> gamePath(const QString& listedPath);

// Follows the symbolic links and junctions along `localPath` (a result of
// gamePath, relative to the working directory) and returns the path that
// reading and writing would reach, relative to the game folder. Refused when
// a link leads out of the game folder or cannot be followed.
//
// `cache` keeps the game folder and the folders already followed, for the
// many entries of one run (downloads create plain folders, never links).
struct LinkCache {
    QString root;
    QHash<QString, QString> folders;
};
Result<QString> resolveInGameFolder(const QString& localPath, LinkCache* cache = nullptr);

} // namespace bw
