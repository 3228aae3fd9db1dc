#pragma once

#include <QByteArray>
#include <QHash>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <functional>

namespace bw::test {

// A fresh temporary folder made the working directory (the game folder) for
// the lifetime of the object; the previous one is restored afterwards.
class TempGameFolder {
  public:
    TempGameFolder();
    ~TempGameFolder();
    QString path() const { return dir_.path(); }
    // Writes a file relative to the folder, creating its directories.
    void write(const QString& relativePath, const QByteArray& bytes) const;
    QByteArray read(const QString& relativePath) const;

  private:
    QTemporaryDir dir_;
    QString previous_;
};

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
