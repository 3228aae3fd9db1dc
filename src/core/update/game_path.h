#pragma once

#include "base/error.h"

#include <QString>

namespace bw {

// The local form of a listed `path` (separators made "/", "." and ".."
// resolved) when it stays inside the game folder. Refused with a cause when
// it is absolute or rooted, names a drive or volume, or climbs out through
// "..", with "/" and "\" both counting as separators.
Result<QString> gamePath(const QString& listedPath);

} // namespace bw
