#include "platform/processes.h"

#include <QProcess>

namespace bw::platform {

namespace {

// The kernel keeps the first 15 bytes of an executable's name.
constexpr qsizetype kCommLength = 15;

// pkill takes an extended regular expression; the name must match literally.
QString literalPattern(const QString& text) {
    static const QString special = QStringLiteral("\\^$.|?*+()[]{}");
    QString pattern;
    for (const QChar c : text) {
        if (special.contains(c)) {
            pattern += QLatin1Char('\\');
        }
        pattern += c;
    }
    return pattern;
}

} // namespace

Result<QByteArray> listProcesses() {
    QProcess ps;
    ps.setProgram(QStringLiteral("ps"));
    ps.setArguments({QStringLiteral("-A"), QStringLiteral("-o"), QStringLiteral("stat=,comm=")});
    ps.setStandardInputFile(QProcess::nullDevice());
    ps.setStandardErrorFile(QProcess::nullDevice());
    if (auto done = runToEnd(ps); !done) {
        return std::unexpected(done.error());
    }
    // "STAT COMM" per line; a zombie (Z) has ended and is left out.
    QByteArray names;
    for (const QByteArray& line : ps.readAllStandardOutput().split('\n')) {
        const QByteArray trimmed = line.trimmed();
        const qsizetype gap = trimmed.indexOf(' ');
        if (gap < 0 || trimmed.startsWith('Z')) {
            continue;
        }
        names += trimmed.mid(gap + 1).trimmed();
        names += '\n';
    }
    return names;
}

QString listedImageName(const QString& imageName) {
    const QByteArray bytes = imageName.toUtf8();
    return bytes.size() <= kCommLength ? imageName : QString::fromUtf8(bytes.left(kCommLength));
}

void keepCommandLineAsGiven(QProcess&) {
    // argv reaches the program as set.
}

void killProcessesByImageName(const QString& imageName) {
    QProcess pkill;
    pkill.setProgram(QStringLiteral("pkill"));
    // Image names are matched without regard to case, as on Windows.
    pkill.setArguments({QStringLiteral("-KILL"), QStringLiteral("-i"), QStringLiteral("-x"),
                        literalPattern(listedImageName(imageName))});
    pkill.setStandardInputFile(QProcess::nullDevice());
    pkill.setStandardOutputFile(QProcess::nullDevice());
    pkill.setStandardErrorFile(QProcess::nullDevice());
    (void)runToEnd(pkill);
}

} // namespace bw::platform
