#pragma once

#include <QString>

namespace bw {

// One line on the standard log (standard error), prefixed with the local
// date and time as "YYYY/MM/DD HH:MM:SS ".
void logLine(const QString& message);

// One line on standard output, as it stands.
void printLine(const QString& message);

} // namespace bw
