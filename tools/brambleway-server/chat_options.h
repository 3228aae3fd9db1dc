#pragma once

#include <QString>
#include <QtGlobal>

namespace bw::server {

// The chat server's settings and the limits every client is held to.
struct ChatOptions {
    QString usersFile = QStringLiteral("chat-users.json");
    bool usersFileRequired = false; // named by the operator: it must exist

    qint64 maxTextBytes = 16 * 1024;         // "message" of a text
    qint64 maxImageBytes = 28 * 1024 * 1024; // "image_data" (Base64): a 21 MiB picture
    int historyCount = 50;
    qint64 historyBytes = 1024 * 1024; // texts of the kept history together
    qint64 maxUnsent = 0;              // per client; 0: twice the largest message
    int maxBlocks = 200;               // block list length per user
    int maxNicknameBytes = 64;
    int maxNicknameCharacters = 32;

    // Token buckets per client: messages, and bytes (the byte bucket
    // holds one largest message).
    double messagesPerSecond = 20;
    int messageBurst = 40;
    qint64 bytesPerSecond = 4 * 1024 * 1024;
    int floodLimit = 20;          // messages refused in a row before the client is dropped
    qint64 readChunk = 64 * 1024; // read per client per turn of the event loop

    int handshakeTimeoutMs = 10000;
    int loginTimeoutMs = 10000;
    int maxConnectionsPerAddress = 50;

    int passwordWorkers = 1;
    int maxPendingPasswordChecks = 32;
    int passwordLockFailures = 10;
    int passwordLockSeconds = 900;

    // The largest message a client may send or be sent.
    qint64 largestMessage() const { return maxImageBytes + maxTextBytes + 4096; }
    qint64 unsentLimit() const { return maxUnsent > 0 ? maxUnsent : 2 * largestMessage(); }
};

} // namespace bw::server
