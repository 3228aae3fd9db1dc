/*
 * Holds the chat session (the connection and the nickname), the one-login-at-a-time flag and the
 * set of blocked nicknames, each guarded by a mutex, in the single instance returned by
 * chatState(). A login calls beginLogin, then setSession, then endLogin; teardown calls
 * clearSessionIf.
 */
#include "core/chat/chat_state.h"

namespace bw {

ChatState::Session ChatState::session() const {
    std::lock_guard lock(sessionMutex_);
    // The copy is taken under the lock, so both of its fields always come from the same setSession
    // call.
    return session_;
}

void ChatState::setSession(std::shared_ptr<ChatConnection> connection, QByteArray nickname) {
    std::lock_guard lock(sessionMutex_);
    session_.chatConn = std::move(connection);
    session_.userNickname = std::move(nickname);
}

void ChatState::clearSessionIf(const std::shared_ptr<ChatConnection>& connection) {
    std::lock_guard lock(sessionMutex_);
    // The pointers are compared by identity. Two null pointers match, so a null argument with no
    // connection open still clears the nickname.
    if (session_.chatConn == connection) {
        session_ = Session{};
    }
}

bool ChatState::beginLogin() {
    std::lock_guard lock(sessionMutex_);
    // The flag is checked under sessionMutex_, the lock setSession also takes, so the test and the
    // set cannot interleave with another login. Every true result needs a matching endLogin;
    // without it, later calls keep returning false.
    if (loginInProgress_ || session_.chatConn) {
        return false;
    }
    loginInProgress_ = true;
    return true;
}

void ChatState::endLogin() {
    std::lock_guard lock(sessionMutex_);
    loginInProgress_ = false;
}

bool ChatState::isUserBlocked(const QByteArray& nickname) const {
    std::lock_guard lock(blockedMutex_);
    return blockedUsers_.contains(nickname);
}

void ChatState::blockUser(const QByteArray& nickname) {
    std::lock_guard lock(blockedMutex_);
    blockedUsers_.insert(nickname, true);
}

void ChatState::unblockUser(const QByteArray& nickname) {
    std::lock_guard lock(blockedMutex_);
    blockedUsers_.remove(nickname);
}

ChatState& chatState() {
    // This is a function-local static built on the first call, and C++ makes that first
    // construction thread-safe.
    static ChatState state;
    return state;
}

} // namespace bw
