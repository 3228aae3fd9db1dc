#pragma once

#include "listener.h"

#include <QObject>

// The game's login server as far as the launcher sees it: accepts the status
// probe, reads and discards what arrives and lets the peer hang up.
class LoginService : public QObject {
  public:
    explicit LoginService(QObject* parent = nullptr);
    bool listen(const QHostAddress& address, quint16 port);
    quint16 port() const { return server_.serverPort(); }

  private:
    Listener server_;
};
