#pragma once

#include "base/game_folder.h"

#include <QLatin1StringView>
#include <QString>

namespace bw::platform {

// Moves the file `source` over `target` in one step: afterwards `target`
// holds either its old content or the whole of `source`, never a mix, even
// when the process dies in between. Both are names in one folder of the game
// folder (see game_files.h), reached without following a link. Returns the
// empty text on success, else the system's description of the failure.
//
// On Windows a target that is in use (a running program, a file another
// process holds open) cannot be replaced, but it can be renamed: such a
// target is moved aside to `target + kAsideMarker + number`, hidden, and
// the new file takes its place; the running program keeps its old image.
// removeAsideFiles deletes those files once nothing holds them any more.
// On POSIX a rename replaces a file in use, and nothing is moved aside.
QString replaceFile(const GameFolder& folder, const QString& source, const QString& target);

// Part of every name a target is moved aside to. It contains the partial
// download suffix ".bwpart", which no listed path may contain, so a file
// list can never name, nor overwrite, an aside file.
inline constexpr QLatin1StringView kAsideMarker(".bwpart-old-");

// Deletes the files replaceFile moved aside anywhere in the game folder
// (links and junctions are not followed); one that is still in use stays for
// a later call. Nothing to do on POSIX.
void removeAsideFiles(const GameFolder& folder);

} // namespace bw::platform
