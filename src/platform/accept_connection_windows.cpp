/*
 * Winsock form: one accept call, whose WSAGetLastError code is mapped to an AcceptResult status.
 * Closing uses closesocket().
 */
#include "platform/accept_connection.h"

#include <winsock2.h>

namespace bw::platform {

AcceptResult acceptConnection(qintptr listening) {
    AcceptResult result;
    // Plain accept, with no flags; this function does not set the new socket's mode.
    const SOCKET descriptor = ::accept(SOCKET(listening), nullptr, nullptr);
    if (descriptor != INVALID_SOCKET) {
        result.status = AcceptResult::Accepted;
        result.descriptor = qintptr(descriptor);
        return result;
    }
    const int code = ::WSAGetLastError();
    switch (code) {
    case WSAEWOULDBLOCK:
        result.status = AcceptResult::NoneWaiting;
        break;
    case WSAEINTR:
    // A connection reset before it was taken counts as PeerGone.
    case WSAECONNRESET:
        result.status = AcceptResult::PeerGone;
        break;
    default:
        result.status = AcceptResult::Unavailable;
        // The error text comes from the Winsock code.
        result.error = qt_error_string(code);
        break;
    }
    return result;
}

void closeConnection(qintptr descriptor) {
    ::closesocket(SOCKET(descriptor));
}

} // namespace bw::platform
