#pragma once

#include "base/game_folder.h"

#include <QByteArray>
#include <QHash>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <functional>

#include <QTest>

// Waits, processing events, until a condition holds or the time runs out.
// Use this rather than QTRY_*: those report to QTest's own log, which a
// GoogleTest case never sees.
#define BW_WAIT_UNTIL(condition, timeoutMs)                                                        \
    QTest::qWaitFor([&] { return bool(condition); }, timeoutMs)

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

// Runs the event loop until done() holds or timeoutMs passes; returns done().
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

} // namespace bw::test
