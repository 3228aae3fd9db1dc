/*
 * Parses minisign public keys and checks minisign signature files with Ed25519 through OpenSSL's
 * EVP interface. Every base64 field is decoded strictly, and sizes and prefixes are checked before
 * any cryptography runs. verifyMinisign first checks the file signature over the message, or over
 * its BLAKE2b-512 digest, and then the global signature over that signature plus the trusted
 * comment. It returns the trusted comment, which minisignTimestamp can then search for a signing
 * time.
 */
#include "core/update/minisign.h"

#include <QList>
#include <memory>
#include <openssl/evp.h>
#include <optional>

namespace bw {

namespace {

// A key line decodes to 2 + 8 + 32 = 42 bytes, and a signature line to 2 + 8 + 64 = 74 bytes.
constexpr qsizetype kKeyIdSize = 8;
constexpr qsizetype kKeySize = 32;
constexpr qsizetype kSignatureSize = 64;

// Deleters for unique_ptr, so the OpenSSL objects are freed on every return path of ed25519Verify.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// A text with any invalid base64 character gives nullopt instead of partly decoded bytes.
std::optional<QByteArray> strictBase64(const QByteArray& text) {
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    return decoded.decoded;
}

// Every failure returns false: a key of the wrong size, no context, a failed init or a bad
// signature. Ed25519 is one-shot, so the digest arguments of the init are null.
bool ed25519Verify(const QByteArray& key, const QByteArray& signature, const QByteArray& message) {
    const std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
        size_t(key.size())));
    const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx ||
        EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
        return false;
    }
    return EVP_DigestVerify(ctx.get(),
                            reinterpret_cast<const unsigned char*>(signature.constData()),
                            size_t(signature.size()),
                            reinterpret_cast<const unsigned char*>(message.constData()),
                            size_t(message.size())) == 1;
}

// An empty result means the digest failed; verifyMinisign turns it into a failure.
QByteArray blake2b512(const QByteArray& message) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(message.constData(), size_t(message.size()), digest, &length, EVP_blake2b512(),
                   nullptr) != 1) {
        return {};
    }
    return QByteArray(reinterpret_cast<const char*>(digest), int(length));
}

// Removes one trailing '\r', so files with CRLF line ends parse like LF ones.
QByteArray withoutCarriageReturn(QByteArray line) {
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    return line;
}

} // namespace

// The trimmed line must decode to exactly 42 bytes that begin with "Ed". The key id is bytes 2 to
// 9, and the key is bytes 10 to 41.
Result<MinisignPublicKey> parseMinisignPublicKey(const QByteArray& base64Line) {
    const auto raw = strictBase64(base64Line.trimmed());
    if (!raw || raw->size() != 2 + kKeyIdSize + kKeySize || !raw->startsWith("Ed")) {
        return fail(QStringLiteral("genel anahtar minisign biçiminde değil"));
    }
    return MinisignPublicKey{raw->mid(2, kKeyIdSize), raw->mid(2 + kKeyIdSize)};
}

Result<QByteArray> verifyMinisign(const QByteArray& message, const QByteArray& signatureFile,
                                  const MinisignPublicKey& key) {
    // Lines after the fourth are ignored, including the empty element after a final newline.
    const QList<QByteArray> lines = signatureFile.split('\n');
    const auto malformed = [] {
        return fail(QStringLiteral("imza dosyası minisign biçiminde değil"));
    };
    if (lines.size() < 4) {
        return malformed();
    }
    const QByteArray untrusted = withoutCarriageReturn(lines[0]);
    // Only the base64 lines are trimmed. The trusted comment keeps its exact bytes, because the
    // global signature covers them.
    const QByteArray signatureLine = withoutCarriageReturn(lines[1]).trimmed();
    const QByteArray trustedLine = withoutCarriageReturn(lines[2]);
    const QByteArray globalLine = withoutCarriageReturn(lines[3]).trimmed();
    static constexpr QByteArrayView untrustedPrefix("untrusted comment: ");
    static constexpr QByteArrayView trustedPrefix("trusted comment: ");
    if (!untrusted.startsWith(untrustedPrefix) || !trustedLine.startsWith(trustedPrefix)) {
        return malformed();
    }
    const auto signature = strictBase64(signatureLine);
    const auto global = strictBase64(globalLine);
    if (!signature || signature->size() != 2 + kKeyIdSize + kSignatureSize || !global ||
        global->size() != kSignatureSize) {
        return malformed();
    }
    const QByteArray algorithm = signature->left(2);
    if (algorithm != "ED" && algorithm != "Ed") {
        return fail(QStringLiteral("imza bilinmeyen bir yöntemle atılmış"));
    }
    // The key id is compared before any verification, so a signature made with another key gets
    // its own cause.
    if (signature->mid(2, kKeyIdSize) != key.keyId) {
        return fail(QStringLiteral("imza başka bir anahtarla atılmış"));
    }
    const QByteArray fileSignature = signature->mid(2 + kKeyIdSize);
    // "ED" signs the 64-byte digest and "Ed" signs the raw message.
    const QByteArray signedBytes = algorithm == "ED" ? blake2b512(message) : message;
    // Only the prehashed form can fail here; an empty message is valid under "Ed".
    if (signedBytes.isEmpty() && algorithm == "ED") {
        return fail(QStringLiteral("BLAKE2b-512 hesaplanamadı"));
    }
    if (!ed25519Verify(key.key, fileSignature, signedBytes)) {
        return fail(QStringLiteral("imza dosya listesiyle uyuşmuyor"));
    }
    const QByteArray trustedComment = trustedLine.mid(trustedPrefix.size());
    // The global signature covers the 64 signature bytes followed by the comment text after its
    // prefix.
    if (!ed25519Verify(key.key, *global, fileSignature + trustedComment)) {
        return fail(QStringLiteral("imzanın güvenilir açıklaması değiştirilmiş"));
    }
    return trustedComment;
}

qint64 minisignTimestamp(const QByteArray& trustedComment) {
    static constexpr QByteArrayView key("timestamp:");
    // Tries each occurrence of the key in turn until one is followed by digits. For example,
    // "xtimestamp:5 timestamp:42" skips the first, which follows 'x', and gives 42.
    for (qsizetype at = trustedComment.indexOf(key); at >= 0;
         at = trustedComment.indexOf(key, at + 1)) {
        if (at > 0 && trustedComment[at - 1] != ' ' && trustedComment[at - 1] != '\t') {
            continue;
        }
        qsizetype end = at + key.size();
        // At most 18 digits are taken, so the value always fits in a qint64. An occurrence with no
        // digits parses an empty string, fails, and the search moves on.
        while (end < trustedComment.size() && end - at - key.size() < 18 &&
               trustedComment[end] >= '0' && trustedComment[end] <= '9') {
            ++end;
        }
        bool ok = false;
        const qint64 seconds =
            trustedComment.mid(at + key.size(), end - at - key.size()).toLongLong(&ok);
        if (ok) {
            return seconds;
        }
    }
    return -1;
}

} // namespace bw
