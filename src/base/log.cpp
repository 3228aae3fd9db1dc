#include "base/log.h"

#include <QDateTime>
#include <cstdio>
#include <mutex>

namespace bw {

namespace {
std::mutex outputMutex;

void writeLine(FILE* stream, const QString& text) {
    const QByteArray bytes = (text + QLatin1Char('\n')).toUtf8();
    std::lock_guard lock(outputMutex);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}
} // namespace

void logLine(const QString& message) {
    const QString stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
    writeLine(stderr, stamp + QLatin1Char(' ') + message);
}

void printLine(const QString& message) {
    writeLine(stdout, message);
}

} // namespace bw
