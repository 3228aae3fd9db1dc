#pragma once

#include <QString>

namespace bw::platform {

// Moves the file `source` over `target` in one step: afterwards `target`
// holds either its old content or the whole of `source`, never a mix, even
// when the process dies in between. Both must be on the same volume (a file
// beside its target is). Returns the empty text on success, else the
// system's description of the failure.
QString replaceFile(const QString& source, const QString& target);

} // namespace bw::platform
