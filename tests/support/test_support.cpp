#include "test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

namespace bw::test {

void TempGameFolder::write(const QString& relativePath, const QByteArray& bytes) const {
    const QString full = filePath(relativePath);
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile file(full);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(bytes);
    }
}

QByteArray TempGameFolder::read(const QString& relativePath) const {
    QFile file(filePath(relativePath));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

GameFolder folderWithoutGameFiles() {
    return GameFolder(QDir::tempPath());
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return done();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(2);
    }
    return true;
}

QString binPath(const QString& program) {
    // The companion programs are built beside the test executables.
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + program;
}

ServerProcess::ServerProcess(const QString& root, const QStringList& extraArgs) {
    QStringList args{QStringLiteral("--root"),       root,
                     QStringLiteral("--http-port"),  QStringLiteral("0"),
                     QStringLiteral("--login-port"), QStringLiteral("0")};
    if (!extraArgs.contains(QStringLiteral("--chat-port"))) {
        args << QStringLiteral("--chat-port") << QStringLiteral("0");
    }
    args += extraArgs;
    // A users file named on the command line must exist: a test that names
    // one it has not written starts with no registered users.
    const qsizetype users = extraArgs.indexOf(QStringLiteral("--chat-users"));
    if (users >= 0 && users + 1 < extraArgs.size() && !QFileInfo::exists(extraArgs[users + 1])) {
        QFile file(extraArgs[users + 1]);
        if (file.open(QIODevice::WriteOnly)) {
            file.write("{\"users\":[]}\n");
        }
    }
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Files the server finds by default (its users file) are in the root.
    process_.setWorkingDirectory(root);
    process_.start(binPath(QStringLiteral("brambleway-server")), args);
    if (!process_.waitForStarted(5000)) {
        return;
    }
    static const QRegularExpression line(QStringLiteral("^(\\w+) listening on [^ ]+:(\\d+)$"));
    // The server announces each service on a line of its own once it is ready.
    while (process_.state() == QProcess::Running) {
        if (!process_.canReadLine() && !process_.waitForReadyRead(5000)) {
            return;
        }
        while (process_.canReadLine()) {
            const QString text = QString::fromUtf8(process_.readLine()).trimmed();
            const auto match = line.match(text);
            if (match.hasMatch()) {
                ports_.insert(match.captured(1), quint16(match.captured(2).toUInt()));
            }
        }
        if (ports_.contains(QStringLiteral("http")) && ports_.contains(QStringLiteral("login")) &&
            ports_.contains(QStringLiteral("chat"))) {
            ok_ = true;
            return;
        }
    }
}

ServerProcess::~ServerProcess() {
    process_.kill();
    process_.waitForFinished(5000);
}

} // namespace bw::test
