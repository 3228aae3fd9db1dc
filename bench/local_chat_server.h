#pragma once

// Starts brambleway-server (from the folder of the running benchmark) with a
// chat service (and HTTP) on free loopback ports, for the chat benchmarks.

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

class LocalChatServer {
  public:
    // extraArgs come last, so they override the defaults above them.
    explicit LocalChatServer(const QStringList& extraArgs = {}) {
        QFile users(root_.path() + "/users.json");
        if (users.open(QIODevice::WriteOnly)) {
            users.write("{\"users\":[]}\n"); // no registered users
            users.close();
        }
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QCoreApplication::applicationDirPath() + "/brambleway-server",
                       QStringList{"--root", root_.path(), "--http-port", "0", "--login-port", "0",
                                   "--chat-port", "0", "--chat-users",
                                   root_.path() + "/users.json"} +
                           extraArgs);
        static const QRegularExpression line("^(chat|http) listening on [^ ]+:(\\d+)");
        while (port_ == 0 && process_.waitForReadyRead(5000)) {
            while (process_.canReadLine()) {
                const auto match = line.match(QString::fromUtf8(process_.readLine()).trimmed());
                if (match.hasMatch()) {
                    (match.captured(1) == "chat" ? port_ : httpPort_) =
                        quint16(match.captured(2).toUInt());
                }
            }
        }
    }
    ~LocalChatServer() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    // The chat's port; 0 when the server did not start.
    quint16 port() const { return port_; }
    quint16 httpPort() const { return httpPort_; }
    // The folder it serves over HTTP.
    QString root() const { return root_.path(); }
    qint64 pid() const { return process_.processId(); }

  private:
    QTemporaryDir root_;
    QProcess process_;
    quint16 port_ = 0;
    quint16 httpPort_ = 0;
};
