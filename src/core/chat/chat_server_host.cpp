/*
 * Holds the chat server's host in one process-wide string behind a mutex, so setter and getter may
 * run on different threads.
 */
#include "core/chat/chat_server_host.h"

#include <mutex>

namespace bw {

namespace {
std::mutex hostMutex;
QString host;
} // namespace

void setChatServerHost(const QString& value) {
    std::lock_guard lock(hostMutex);
    host = value;
}

QString chatServerHost() {
    std::lock_guard lock(hostMutex);
    return host;
}

} // namespace bw
