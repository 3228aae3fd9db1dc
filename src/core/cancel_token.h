#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace bw {

// How work on another thread is asked to stop. The owner calls cancel()
// from any thread. Work that waits (a network reply) hooks itself in with
// onCancel and is woken through a call queued into its own thread, so that
// nothing has to look at the token on a timer; work that computes (hashing,
// copying) tests isCancelled() between blocks.
class CancelToken {
  public:
    class Hook;

    CancelToken() = default;
    CancelToken(const CancelToken&) = delete;
    CancelToken& operator=(const CancelToken&) = delete;

    // Thread-safe; later calls change nothing.
    void cancel();
    bool isCancelled() const { return cancelled_.load(); }

    // While the hook lives, a cancel runs `onCancel` on `context`'s thread
    // (queued, never inside cancel()); when the token is already cancelled,
    // the call is queued at once. The hook goes before `context` does; a
    // call queued by then is dropped with the context.
    [[nodiscard]] Hook onCancel(QObject* context, std::function<void()> onCancel) const;

  private:
    struct Waiter {
        quint64 id;
        QObject* context;
        std::function<void()> onCancel;
    };
    void remove(quint64 id) const;

    std::atomic<bool> cancelled_{false};
    mutable std::mutex mutex_;
    mutable std::vector<Waiter> waiters_;
    mutable quint64 lastId_ = 0;
};

// Whether an optional token (none: the work cannot be cancelled) is cancelled.
inline bool isCancelled(const CancelToken* token) {
    return token && token->isCancelled();
}

// Ends one onCancel registration when it goes.
class CancelToken::Hook {
  public:
    Hook() = default;
    ~Hook() { reset(); }
    Hook(Hook&& other) noexcept;
    Hook& operator=(Hook&& other) noexcept;
    Hook(const Hook&) = delete;
    Hook& operator=(const Hook&) = delete;

    void reset();

  private:
    friend class CancelToken;
    Hook(const CancelToken* token, quint64 id) : token_(token), id_(id) {}

    const CancelToken* token_ = nullptr;
    quint64 id_ = 0;
};

} // namespace bw
