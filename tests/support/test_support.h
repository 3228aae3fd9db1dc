#pragma once

#include "base/game_folder.h"

#include <QByteArray>
#include <QHash>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <functional>

namespace bw::test {

// A fresh temporary game folder, removed with the object.
class TempGameFolder {
  public:
    QString path() const { return dir_.path(); }
    // The folder as the launcher's code takes it.
    const GameFolder& gameFolder() const { return folder_; }
    // The full path of a file or folder in it.
    QString filePath(const QString& relativePath) const { return folder_.filePath(relativePath); }
    // Writes a file relative to the folder, creating its directories.
    void write(const QString& relativePath, const QByteArray& bytes) const;
    QByteArray read(const QString& relativePath) const;

  private:
    QTemporaryDir dir_;
    GameFolder folder_{dir_.path()};
};

// A game folder for services whose test touches no game file (the chat
// tests): the system's temporary folder, never written to.
GameFolder folderWithoutGameFiles();

// The local server program (brambleway-server) on loopback with free ports.
class ServerProcess {
  public:
    // Starts it over root with extra arguments and waits for its
    // "<service> listening on HOST:PORT" lines.
    explicit ServerProcess(const QString& root, const QStringList& extraArgs = {});
    ~ServerProcess();
    bool ok() const { return ok_; }
    quint16 port(const QString& service) const { return ports_.value(service); }
    qint64 pid() const { return process_.processId(); }

  private:
    QProcess process_;
    QHash<QString, quint16> ports_;
    bool ok_ = false;
};

QString binPath(const QString& program);

// The one way a test waits: runs the event loop (deleting what was left for
// later deletion, as a running loop does) until done() holds or timeoutMs
// passes; returns done(). Use this rather than a loop of one's own or QTRY_*
// (those report to QTest's own log, which a GoogleTest case never sees).
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

} // namespace bw::test
