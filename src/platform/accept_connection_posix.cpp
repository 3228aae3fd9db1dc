/*
 * POSIX form: one non-blocking accept4 call, whose errno is mapped to an AcceptResult status.
 * Closing uses close().
 */
#include "platform/accept_connection.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace bw::platform {

AcceptResult acceptConnection(qintptr listening) {
    AcceptResult result;
    const int descriptor =
        ::accept4(int(listening), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (descriptor >= 0) {
        result.status = AcceptResult::Accepted;
        result.descriptor = descriptor;
        return result;
    }
    switch (errno) {
    // EAGAIN and EWOULDBLOCK may have the same value, and the guard avoids a duplicate case label.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
        result.status = AcceptResult::NoneWaiting;
        break;
    // Interrupted or aborted accepts are reported as PeerGone, so the caller tries the next one.
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
        result.status = AcceptResult::PeerGone;
        break;
    default:
        result.status = AcceptResult::Unavailable;
        // Other errors carry errno's text.
        result.error = qt_error_string(errno);
        break;
    }
    return result;
}

void closeConnection(qintptr descriptor) {
    ::close(int(descriptor));
}

} // namespace bw::platform
