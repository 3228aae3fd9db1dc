#pragma once

#include <QString>

namespace bw {

// Sends every diagnostic through Qt's message handler (Qt's own warnings
// too) to standard error as "YYYY/MM/DD HH:MM:SS message", local time, one
// line each. Each program calls it once, first thing in main().
void installLogHandler();

// One line on the standard log, through the handler above.
void logLine(const QString& message);

// One line on standard output, as it stands.
void printLine(const QString& message);

} // namespace bw
