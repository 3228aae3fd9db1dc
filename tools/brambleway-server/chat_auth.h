#pragma once

#include "chat_options.h"
#include "chat_users.h"
#include "nickname_policy.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <memory>

namespace bw::server {

// The chat's logins: the registered users from the users file (read again
// when it changes), their passwords checked on a small pool of threads, and
// the waits and locks after wrong passwords, per name and per address.
class ChatAuth : public QObject {
  public:
    ChatAuth(const ChatOptions& options, const NicknamePolicy& policy, QObject* parent = nullptr);
    ~ChatAuth() override;

    // Reads the users file; false with the reason when the server must not
    // start with it.
    bool loadUsers(QString* error);
    void reloadIfChanged();

    // name: NicknamePolicy::normalized.
    std::optional<ChatUser> user(const QByteArray& name) const;
    bool isRegistered(const QByteArray& name) const { return users_.contains(name); }
    // Not registered itself, but a look-alike of a registered name.
    bool looksRegistered(const QByteArray& name) const;

    // Too many checks wait already.
    bool busy() const { return pendingChecks_ >= options_.maxPendingPasswordChecks; }
    // Why the name or the address may not try now (locked), or empty.
    QString lockReason(const QByteArray& name, const QString& address);
    // How long the next try for the name or from the address waits.
    qint64 waitMs(const QByteArray& name, const QString& address) const;

    // A check counts as pending from begin until end (also for a client
    // that leaves before its check is done).
    void beginCheck() { ++pendingChecks_; }
    void endCheck() { --pendingChecks_; }
    // Checks password against user (or, without one, against a hash that
    // takes as long, so that the answer's time does not tell them apart);
    // done runs on this thread, unless gone was set before the check began.
    void check(const std::shared_ptr<std::atomic_bool>& gone, const std::optional<ChatUser>& user,
               const QByteArray& password, std::function<void(bool ok)> done);
    // The outcome of a check for name, and from address unless it is empty.
    void checked(const QByteArray& name, const QString& address, bool registered, bool ok);

  private:
    // Wrong passwords for one name or from one address.
    struct Failures {
        int count = 0;
        qint64 lastAt = 0;
        qint64 nextAttemptAt = 0;
        qint64 lockedUntil = 0;
    };
    void recordFailure(Failures& failures);
    qint64 nowMs() const { return clock_.elapsed(); }

    ChatOptions options_;
    const NicknamePolicy& policy_;
    QElapsedTimer clock_;
    QHash<QByteArray, ChatUser> users_;      // NFC nickname -> registered user
    QHash<QByteArray, QByteArray> userKeys_; // lookalike key -> NFC nickname
    QString usersStamp_;                     // size and time of the file last read
    QString dummyHash_;                      // checked for names without a password
    QHash<QByteArray, Failures> nameFailures_;
    QHash<QString, Failures> addressFailures_;
    int pendingChecks_ = 0;

    QThreadPool pool_; // last: waits for running checks before the rest goes
};

} // namespace bw::server
