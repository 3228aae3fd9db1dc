/*
 * Sends Qt's diagnostics to standard error in the pattern set here and writes plain lines to
 * standard output; logLine goes through the installed handler, while printLine bypasses it and its
 * timestamp.
 */
#include "base/log.h"

#include <QDebug>
#include <cstdio>

namespace bw {

namespace {

void writeLogLine(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QByteArray line =
        (qFormatLogMessage(type, context, message) + QLatin1Char('\n')).toUtf8();
    // One write per line, so lines from several threads never interleave.
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    // Flushed at once, so that each line reaches the stream as it is logged rather than waiting in
    // a buffer.
    std::fflush(stderr);
}

} // namespace

void installLogHandler() {
    // The pattern is set before the handler, so qFormatLogMessage in writeLogLine stamps every
    // line with it.
    qSetMessagePattern(QStringLiteral("%{time yyyy/MM/dd HH:mm:ss} %{message}"));
    qInstallMessageHandler(writeLogLine);
}

void logLine(const QString& message) {
    qInfo().noquote() << message;
}

void printLine(const QString& message) {
    const QByteArray line = (message + QLatin1Char('\n')).toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

} // namespace bw
