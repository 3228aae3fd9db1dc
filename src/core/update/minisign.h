#pragma once

#include "base/error.h"

#include <QByteArray>

namespace bw {

// A public key in minisign's form: the base64 line of the file that
// `minisign -G` writes ("Ed", 8 bytes of key id, 32 bytes of Ed25519 key).
struct MinisignPublicKey {
    QByteArray keyId;
    QByteArray key;
};

Result<MinisignPublicKey> parseMinisignPublicKey(const QByteArray& base64Line);

// Checks a signature file as `minisign -S` writes it (an untrusted comment,
// the signature line, the trusted comment, the global signature) against the
// exact bytes of `message`. Both of minisign's forms are accepted: "ED"
// signs the BLAKE2b-512 digest of the message, the legacy "Ed" the message
// itself. The global signature over the signature and the trusted comment
// must hold too. Gives the trusted comment; fails with a Turkish cause.
Result<QByteArray> verifyMinisign(const QByteArray& message, const QByteArray& signatureFile,
                                  const MinisignPublicKey& key);

// The signing time in a trusted comment, as `minisign -S` writes it by
// default ("timestamp:1797363443\tfile:filelist.json\thashed"): the number
// after "timestamp:" at the start or after a blank; -1 without one.
qint64 minisignTimestamp(const QByteArray& trustedComment);

} // namespace bw
