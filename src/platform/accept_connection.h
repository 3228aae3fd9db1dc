#pragma once

#include <QString>
#include <QtGlobal>

namespace bw::platform {

// One try at taking a waiting connection off a listening socket (which is
// in non-blocking mode, as Qt leaves it).
struct AcceptResult {
    enum Status {
        Accepted,    // `descriptor` is the new connection's
        NoneWaiting, // nothing more to take for now
        PeerGone,    // the peer left before it was taken; try the next one
        Unavailable, // out of descriptors or memory, or another failure: `error` says
    };
    Status status = NoneWaiting;
    qintptr descriptor = -1;
    QString error;
};
AcceptResult acceptConnection(qintptr listening);

// Closes a descriptor that acceptConnection gave and nothing took over.
void closeConnection(qintptr descriptor);

} // namespace bw::platform
