#include "platform/console.h"

#include <pthread.h>
#include <signal.h>
#include <thread>

namespace bw::platform {

Utf8Console::Utf8Console() = default;

Utf8Console::~Utf8Console() = default;

void onInterrupt(std::function<void()> handler) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked in this thread and in every thread started from it later, the
    // signals wait for the thread below; the handler runs there as plain
    // code, not inside a signal handler.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals, handler = std::move(handler)] {
        int received = 0;
        if (sigwait(&signals, &received) == 0) {
            handler();
        }
    }).detach();
}

} // namespace bw::platform
