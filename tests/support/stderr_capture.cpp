#include "stderr_capture.h"

#include <QFile>
#include <QRegularExpression>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define close _close
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace bw::test {

StderrCapture::StderrCapture() {
    if (!file_.open()) {
        return;
    }
    std::fflush(stderr);
    saved_ = dup(fileno(stderr));
    dup2(int(file_.handle()), fileno(stderr));
}

StderrCapture::~StderrCapture() {
    if (saved_ >= 0) {
        std::fflush(stderr);
        dup2(saved_, fileno(stderr));
        close(saved_);
    }
}

QString StderrCapture::text() const {
    std::fflush(stderr);
    QFile reader(file_.fileName());
    return reader.open(QIODevice::ReadOnly) ? QString::fromUtf8(reader.readAll()) : QString();
}

QStringList StderrCapture::logMessages() const {
    static const QRegularExpression stamp(
        QStringLiteral("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} (.*)$"));
    QStringList out;
    for (const QString& line : text().split(QLatin1Char('\n'))) {
        const auto match = stamp.match(line);
        if (match.hasMatch()) {
            out << match.captured(1);
        }
    }
    return out;
}

} // namespace bw::test
