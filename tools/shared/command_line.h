#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <optional>

namespace bw::tools {

// Exit code of a command line that cannot be used as given.
inline constexpr int kUsageExit = 2;

// Adds --help and --version to the parser and parses the arguments (the
// words after the program's name, or after the command's name when command
// is given, as in "brambleway-cli sync"). --opt=value and --opt value both
// work. Returns the exit code when the program should end here: 0 after
// --help (help on standard output) or --version (program name and the
// project's version on standard output), kUsageExit after a usage error.
std::optional<int> parseArguments(QCommandLineParser& parser, const QStringList& arguments,
                                  const QString& command = {});

// For errors found after parsing (a required option or argument missing):
// "<program>[ <command>]: <message>" as one line, then the usage, on
// standard error. Returns kUsageExit.
int usageError(const QCommandLineParser& parser, const QString& message,
               const QString& command = {});

} // namespace bw::tools
