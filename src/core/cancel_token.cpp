/*
 * Keeps the cancelled flag and the waiter list under one mutex, so a registration cannot slip in
 * between the flag being set and the waiters being woken. onCancel either sees the flag and queues
 * its call at once, or lands in the list that cancel() walks. A Hook removes its waiter by id
 * through remove().
 */
#include "core/cancel_token.h"

#include <QMetaObject>
#include <algorithm>

namespace bw {

void CancelToken::cancel() {
    const std::lock_guard lock(mutex_);
    // exchange lets only the first call wake the waiters.
    if (cancelled_.exchange(true)) {
        return;
    }
    for (const Waiter& waiter : waiters_) {
        QMetaObject::invokeMethod(waiter.context, waiter.onCancel, Qt::QueuedConnection);
    }
}

CancelToken::Hook CancelToken::onCancel(QObject* context, std::function<void()> onCancel) const {
    const std::lock_guard lock(mutex_);
    if (cancelled_.load()) {
        QMetaObject::invokeMethod(context, std::move(onCancel), Qt::QueuedConnection);
        // An empty hook: nothing was registered, so resetting it removes nothing.
        return {};
    }
    // Ids start at 1, so an id of 0 never names a waiter.
    waiters_.push_back({++lastId_, context, std::move(onCancel)});
    return Hook(this, lastId_);
}

void CancelToken::remove(quint64 id) const {
    const std::lock_guard lock(mutex_);
    std::erase_if(waiters_, [id](const Waiter& waiter) { return waiter.id == id; });
}

CancelToken::Hook::Hook(Hook&& other) noexcept
    : token_(std::exchange(other.token_, nullptr)), id_(other.id_) {}

CancelToken::Hook& CancelToken::Hook::operator=(Hook&& other) noexcept {
    if (this != &other) {
        reset();
        token_ = std::exchange(other.token_, nullptr);
        id_ = other.id_;
    }
    return *this;
}

void CancelToken::Hook::reset() {
    if (token_) {
        token_->remove(id_);
        token_ = nullptr;
    }
}

} // namespace bw
