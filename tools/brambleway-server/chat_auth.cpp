/*
 * Keeps the registered chat users and judges their logins. loadUsers fills users_ and a look-alike
 * key index from the users file, and reloadIfChanged reads it again whenever its size-and-time
 * stamp changes. check hashes on pool_ and queues done back to this object's thread. The caller
 * then reports the outcome through checked, which records failures per name and per address.
 * lockReason and waitMs read those records against clock_, which the constructor starts.
 */
#include "chat_auth.h"

#include "base/log.h"

#include <QFileInfo>
#include <algorithm>

namespace bw::server {

namespace {

// Waiting time after the n-th wrong password in a row: 0.5 s, 1 s, 2 s ... 8 s.
qint64 failureDelayMs(int count) {
    // Example: count 1 gives 500, 2 gives 1000, 5 gives 8000; from 6 the shift stays at 5 (16000),
    // which the cap clamps to 8000.
    return count <= 0 ? 0 : std::min<qint64>(500LL << std::min(count - 1, 5), 8000);
}

// The size and time of the users file, empty when there is none.
QString stampOf(const QString& fileName) {
    const QFileInfo info(fileName);
    // A missing file gives a null string, which equals the stamp stored after a load that found no
    // file, so that state does not count as a change.
    return info.exists() ? QStringLiteral("%1 %2")
                               .arg(info.size())
                               .arg(info.lastModified().toMSecsSinceEpoch())
                         : QString();
}

} // namespace

ChatAuth::ChatAuth(const ChatOptions& options, const NicknamePolicy& policy, QObject* parent)
    : QObject(parent), options_(options), policy_(policy) {
    clock_.start();
    // At least one worker, even when the option is 0 or negative.
    pool_.setMaxThreadCount(std::max(1, options_.passwordWorkers));
    // Names without a password cost the same check as those with one, so
    // the answer's time does not tell them apart.
    dummyHash_ = hashPassword(QByteArrayLiteral("brambleway"));
}

ChatAuth::~ChatAuth() {
    pool_.clear();
    pool_.waitForDone();
}

bool ChatAuth::loadUsers(QString* error) {
    bool missing = false;
    const auto users = ChatUsers(options_.usersFile).load(error, &missing);
    if (!users) {
        return false;
    }
    // A missing file is accepted as no users unless it is required.
    if (missing && options_.usersFileRequired) {
        if (error) {
            *error = QStringLiteral("no such file");
        }
        return false;
    }
    // The tables are replaced only after a successful read, so a failed read keeps the users read
    // before.
    users_.clear();
    userKeys_.clear();
    for (const ChatUser& user : *users) {
        const QByteArray name = policy_.normalized(user.nickname);
        users_.insert(name, user);
        // Two users with the same look-alike key: the later one replaces the earlier in userKeys_.
        userKeys_.insert(policy_.lookalikeKey(name), name);
    }
    usersStamp_ = missing ? QString() : stampOf(options_.usersFile);
    return true;
}

void ChatAuth::reloadIfChanged() {
    const QString stamp = stampOf(options_.usersFile);
    if (stamp == usersStamp_) {
        return;
    }
    const bool wasRequired = options_.usersFileRequired;
    options_.usersFileRequired = true; // a file that goes away keeps the users read before
    QString error;
    if (!loadUsers(&error)) {
        // The new stamp is stored even on failure, so the same bad file is not read and logged
        // again on every call.
        usersStamp_ = stamp;
        bw::logLine(QStringLiteral("chat users file %1 not reloaded, keeping the users read "
                                   "before: %2")
                        .arg(options_.usersFile, error));
    }
    options_.usersFileRequired = wasRequired;
}

std::optional<ChatUser> ChatAuth::user(const QByteArray& name) const {
    const auto it = users_.constFind(name);
    return it == users_.constEnd() ? std::nullopt : std::optional<ChatUser>(*it);
}

bool ChatAuth::looksRegistered(const QByteArray& name) const {
    return !users_.contains(name) && userKeys_.contains(policy_.lookalikeKey(name));
}

QString ChatAuth::lockReason(const QByteArray& name, const QString& address) {
    const qint64 at = nowMs();
    qint64 until = 0;
    // operator[] creates missing entries here; those left empty are removed below.
    for (Failures* failures : {&nameFailures_[name], &addressFailures_[address]}) {
        if (failures->lockedUntil > at) {
            until = std::max(until, failures->lockedUntil);
        } else if (failures->lockedUntil != 0 ||
                   at - failures->lastAt > qint64(options_.passwordLockSeconds) * 1000) {
            *failures = Failures{}; // the lock is over, or the failures are old
        }
    }
    if (nameFailures_.value(name).count == 0 && nameFailures_.value(name).lockedUntil == 0) {
        nameFailures_.remove(name);
    }
    if (addressFailures_.value(address).count == 0 &&
        addressFailures_.value(address).lockedUntil == 0) {
        addressFailures_.remove(address);
    }
    if (until == 0) {
        return {};
    }
    // Rounds up to whole minutes: 61 s left gives (61000 + 59999) / 60000 = 2.
    const qint64 minutes = (until - at + 59999) / 60000;
    return QStringLiteral("Çok fazla hatalı şifre denendi; bu nickname ya da adres geçici olarak "
                          "kilitlendi. %1 dakika sonra yeniden deneyin.")
        .arg(minutes);
}

qint64 ChatAuth::waitMs(const QByteArray& name, const QString& address) const {
    // value() creates no entries, which keeps this method const.
    return std::max<qint64>(0, std::max(nameFailures_.value(name).nextAttemptAt,
                                        addressFailures_.value(address).nextAttemptAt) -
                                   nowMs());
}

void ChatAuth::recordFailure(Failures& failures) {
    const qint64 at = nowMs();
    ++failures.count;
    failures.lastAt = at;
    failures.nextAttemptAt = at + failureDelayMs(failures.count);
    // At and beyond the threshold, each further failure pushes the lock end out again.
    if (failures.count >= options_.passwordLockFailures) {
        failures.lockedUntil = at + qint64(options_.passwordLockSeconds) * 1000;
    }
}

void ChatAuth::check(const std::shared_ptr<std::atomic_bool>& gone,
                     const std::optional<ChatUser>& user, const QByteArray& password,
                     std::function<void(bool ok)> done) {
    // The slow hash runs on a small pool of its own; a check whose client has
    // gone by the time its turn comes is skipped.
    const QString hash = user ? user->passwordHash : dummyHash_;
    // gone is read only when the task starts, so a client that leaves during the hash still gets
    // done queued. Using this as the context of invokeMethod runs done on this object's thread.
    pool_.start([this, gone, password, hash, done = std::move(done)] {
        if (gone->load()) {
            return;
        }
        const bool ok = verifyPassword(password, hash);
        QMetaObject::invokeMethod(
            this, [done, ok] { done(ok); }, Qt::QueuedConnection);
    });
}

void ChatAuth::checked(const QByteArray& name, const QString& address, bool registered, bool ok) {
    // Unregistered names record nothing. A success clears the name's record but leaves the
    // address's record as it is.
    if (registered && !ok) {
        recordFailure(nameFailures_[name]);
        if (!address.isNull()) {
            recordFailure(addressFailures_[address]);
        }
    } else if (registered) {
        nameFailures_.remove(name);
    }
}

} // namespace bw::server
