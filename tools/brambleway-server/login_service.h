#pragma once

#include "admission.h"

#include <QObject>

namespace bw::server {

// The game's login server as far as the launcher sees it: accepts the status
// probe, reads and discards what arrives and lets the peer hang up.
class LoginService : public QObject {
  public:
    // A probe connects and hangs up: a few at once per address, each for a
    // few seconds at most.
    static constexpr int kMaxPerAddress = 8;
    static constexpr int kTimeoutMs = 10000;

    explicit LoginService(QObject* parent = nullptr);
    bool listen(const QHostAddress& address, quint16 port);
    quint16 port() const { return admission_.port(); }

  private:
    Admission admission_;
};

} // namespace bw::server
