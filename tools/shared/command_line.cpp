/*
 * Parses a tool's arguments with Qt's parser and writes help, version and usage errors under the
 * name users know: the application name plus the command. parseArguments must be called after the
 * caller has added its own options; it returns an exit code when the process should stop and
 * nullopt when the caller should go on.
 */
#include "command_line.h"

#include "build_settings.h"

#include <QCoreApplication>
#include <cstdio>

namespace bw::tools {

namespace {

void write(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

QString programName(const QString& command) {
    const QString name = QCoreApplication::applicationName();
    return command.isEmpty() ? name : name + QLatin1Char(' ') + command;
}

// Qt's help names the program as it was started (a whole path, maybe); the
// usage line names it as the user knows it, and the command with it.
QString helpText(const QCommandLineParser& parser, const QString& command) {
    QString text = parser.helpText();
    const QString started = QCoreApplication::arguments().value(0);
    const qsizetype at = started.isEmpty() ? -1 : text.indexOf(started);
    // Only a match in the first line, the usage line, is replaced; the path anywhere further down
    // in the help text is kept.
    if (at >= 0 && at < text.indexOf(QLatin1Char('\n'))) {
        text.replace(at, started.size(), programName(command));
    }
    return text;
}

} // namespace

std::optional<int> parseArguments(QCommandLineParser& parser, const QStringList& arguments,
                                  const QString& command) {
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    // The parser takes the first element as the program name, so the name and command are put
    // there ahead of the real arguments.
    if (!parser.parse(QStringList{programName(command)} + arguments)) {
        return usageError(parser, parser.errorText(), command);
    }
    // help-all is tested by name because it is the option Qt registers together with the help
    // option.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        write(stdout, helpText(parser, command));
        return 0;
    }
    if (parser.isSet(version)) {
        write(stdout, QCoreApplication::applicationName() + QLatin1Char(' ') +
                          QString::fromLatin1(bw::build::kVersion) + QLatin1Char('\n'));
        return 0;
    }
    return std::nullopt;
}

int usageError(const QCommandLineParser& parser, const QString& message, const QString& command) {
    write(stderr, programName(command) + QStringLiteral(": ") + message + QLatin1Char('\n') +
                      helpText(parser, command));
    return kUsageExit;
}

} // namespace bw::tools
