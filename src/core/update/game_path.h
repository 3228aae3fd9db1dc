#pragma once

#include "base/error.h"
#include "base/game_folder.h"

#include <QSet>
#include <QString>

namespace bw {

// Every name that contains this suffix is the launcher's own: a download is
// written to `path + kPartialSuffix` first (and its resume data to
// `path + kPartialSuffix + kResumeDataSuffix`). gamePath refuses any listed
// path element that contains the suffix, so a file list can never name one
// of these files, neither to be overwritten nor to be read as a game file.
inline constexpr QLatin1StringView kPartialSuffix(".bwpart");
inline constexpr QLatin1StringView kResumeDataSuffix(".meta");
// The lock of a run in the game folder, and the newest signed list's time.
inline constexpr QLatin1StringView kRunLockFile("brambleway.bwpart.lock");
inline constexpr QLatin1StringView kListTimeFile("brambleway.bwpart.time");

// The local form of a listed `path` (separators made "/", "." and ".."
// resolved) when it stays inside the game folder and is a name that every
// platform can hold. Refused with a cause when it is absolute or rooted,
// names a drive or volume, climbs out through ".." ("/" and "\" both
// count as separators), holds a NUL character, has an element that Windows
// treats specially (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an
// extension, or ending in a dot or a blank) or contains kPartialSuffix.
Result<QString> gamePath(const QString& listedPath);

// `localPath` (a result of gamePath) when no element of it that exists in
// the game folder is a link (a symbolic link, or a junction or other reparse point on Windows):
// the launcher follows none, so such a path is refused before anything is
// fetched for it. (The files themselves are opened through game_files.h,
// which holds to the same rule.)
//
// `cache` keeps the folders already looked at, for the many entries of one
// run (downloads create plain folders, never links).
struct LinkCache {
    QSet<QString> folders;
};
Result<QString> refuseLinks(const GameFolder& folder, const QString& localPath,
                            LinkCache* cache = nullptr);

} // namespace bw
