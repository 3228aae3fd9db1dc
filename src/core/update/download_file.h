#pragma once

#include "base/error.h"
#include "core/update/network_timeouts.h"

#include <QString>
#include <atomic>
#include <functional>

class QNetworkAccessManager;

namespace bw {

struct DownloadOptions {
    // The manager to send through; a private one when absent.
    QNetworkAccessManager* manager = nullptr;
    const std::atomic<bool>* cancelled = nullptr;
    // After every chunk written: bytes of the file so far (a resumed part
    // included) and its expected total (-1 when unknown).
    std::function<void(qint64, qint64)> onBytes;
    // The digest the content must have (64 hex digits, either letter case).
    // Empty: whatever arrives is installed.
    QString sha256;
    NetworkTimeouts timeouts;
};

// What a successful download did.
struct DownloadOutcome {
    qint64 size = 0;        // bytes of the installed file
    qint64 resumedFrom = 0; // bytes kept from an earlier, interrupted download
};

// Fetches `url` into the file at `path`. The body goes into a temporary file
// beside it (`path` + kPartialSuffix), hashed while it streams, and replaces
// `path` in one step only when its digest is `options.sha256`; until then
// `path` keeps its old content (or stays absent). Missing folders are
// created (0777), the file is created with 0666.
//
// A temporary file left by an interrupted download is continued with a range
// request when the server named a validator (a strong ETag or a
// Last-Modified date, kept beside it): a 206 for exactly the missing bytes
// is appended, a 200 starts the file over, and any other answer to the range
// starts over with a plain request. The digest decides in every case.
//
// The status must be exactly 200 (206 only to a range request). An empty
// body fails with "dosya indirilemedi (0 byte yazıldı)"; when the digest
// names empty content, the empty file is installed first.
Result<DownloadOutcome> downloadFile(const QString& url, const QString& path,
                                     const DownloadOptions& options = {});

// The cause of a download whose content is not the listed one.
QString digestMismatchText();

} // namespace bw
