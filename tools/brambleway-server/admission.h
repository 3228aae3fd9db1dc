#pragma once

#include "listener.h"

#include <QHash>
#include <QObject>

class QTcpSocket;

namespace bw::server {

// The door of one port of the server (HTTP, login probe, chat): takes its
// connections through a Listener, which pauses accepting while the process
// is out of descriptors; holds every address to a number of connections at
// once; and ends a connection whose deadline passes. Each port has its own,
// with the limits that suit it.
class Admission : public QObject {
    Q_OBJECT
  public:
    explicit Admission(int maxPerAddress, QObject* parent = nullptr);

    bool listen(const QHostAddress& address, quint16 port);
    quint16 port() const { return listener_.serverPort(); }

    // The connection no longer counts for its address (also once it is gone).
    void release(const QTcpSocket* socket);

    // Aborts the connection in ms (or up to a quarter more, at random, so
    // that the connections of a wave opened together do not all end in the
    // same turn of the event loop) unless the deadline is set again or
    // cleared before.
    static void setDeadline(QTcpSocket* socket, int ms);
    static void clearDeadline(QTcpSocket* socket);
    // ms plus up to a quarter more, at random.
    static int spreadOut(int ms);

  signals:
    // Every connection let in. It counts for its address until it is
    // destroyed or released, and is deleted once it disconnects (a service
    // that keeps it longer disconnects that). One over its address's limit
    // is closed at once.
    void connection(QTcpSocket* socket);

  private:
    void takeConnections();

    int maxPerAddress_;
    Listener listener_;
    QHash<QString, int> perAddress_;
    QHash<const QTcpSocket*, QString> counted_; // connections counted above
};

} // namespace bw::server
