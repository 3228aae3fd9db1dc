#pragma once

#include <QString>

namespace bw::platform {

// Moves the file `source` over `target` in one step: afterwards `target`
// holds either its old content or the whole of `source`, never a mix, even
// when the process dies in between. Both are names in one folder of the game
// folder (see game_files.h), reached without following a link. Returns the
// empty text on success, else the system's description of the failure.
QString replaceFile(const QString& source, const QString& target);

} // namespace bw::platform
