#pragma once

#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>
#include <memory>

namespace bw::server {

// A listening TCP socket that takes its connections itself, so that running
// out of descriptors pauses accepting instead of spinning.
//
// QTcpServer remembers only the first accept error its socket ever had: once
// it has met the ordinary "nothing more waiting", it takes "too many open
// files" for the same and tries again at once, one core busy for as long as
// the shortage lasts. Here a notifier of our own reads the socket; on a
// shortage it is switched off until one of this listener's connections ends,
// and retried every second meanwhile for descriptors freed elsewhere.
// Connections are handed out as QTcpServer does (newConnection,
// pendingConnectionAvailable, nextPendingConnection), so it serves wherever
// a QTcpServer is expected.
class Listener : public QTcpServer {
  public:
    explicit Listener(QObject* parent = nullptr);
    ~Listener() override;

    // Instead of listen(): listens, then accepts through the notifier.
    bool start(const QHostAddress& address, quint16 port);
    QTcpSocket* nextPendingConnection() override;

  private:
    void acceptWaiting();
    void pause(const QString& reason);
    void resume();
    QString name() const;

    std::unique_ptr<QSocketNotifier> notifier_;
    int waiting_ = 0;    // accepted, not yet taken
    bool short_ = false; // out of descriptors (said in the log once)
    QTimer retry_;       // runs while accepting is paused
};

} // namespace bw::server
