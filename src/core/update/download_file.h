#pragma once

#include "base/error.h"
#include "base/game_folder.h"
#include "core/cancel_token.h"
#include "core/update/network_timeouts.h"

#include <QString>
#include <functional>

class QNetworkAccessManager;

namespace bw {

struct DownloadOptions {
    // The manager to send through; a private one when absent.
    QNetworkAccessManager* manager = nullptr;
    const CancelToken* cancel = nullptr;
    // After every chunk written: bytes of the file so far (a resumed part
    // included) and its expected total (-1 when unknown).
    std::function<void(qint64, qint64)> onBytes;
    // The digest the content must have (64 hex digits, either letter case).
    // Empty: whatever arrives is installed.
    QString sha256;
    NetworkTimeouts timeouts;
    // The size the list gives (-1: none). A body that would pass it, or an
    // announced length that disagrees with it, ends the download at once;
    // without it an announced Content-Length bounds the body.
    qint64 size = -1;
};

// The longest validator (ETag or Last-Modified) kept for a resume; a longer
// one is not stored, so it never goes back to the server.
inline constexpr qsizetype kMaxValidatorBytes = 256;

// What a successful download did.
struct DownloadOutcome {
    qint64 size = 0;        // bytes of the installed file
    qint64 resumedFrom = 0; // bytes kept from an earlier, interrupted download
};

// Fetches `url` into the file at `path` (relative to the game folder; every
// file is opened through game_files.h). The body
// goes into a temporary file beside it (`path` + kPartialSuffix), a new file
// in place of whatever stood there, hashed as it is written, and replaces
// `path` in one step only when its digest is `options.sha256`; until then
// `path` keeps its old content (or stays absent). Missing folders are
// created (0777), the file is created with 0666.
//
// A temporary file left by an interrupted download is continued with a range
// request when the server named a validator (a strong ETag or a
// Last-Modified date, kept beside it): its bytes are read back and hashed, a
// 206 for exactly the missing bytes to the known end is appended, a 200
// starts the file over, and any other answer to the range starts over with
// a plain request. A part larger than `options.size`, or one with another
// name (a hard link), is not continued. The digest decides in every case.
//
// The status must be exactly 200 (206 only to a range request). An empty
// body fails with "dosya indirilemedi (0 byte yazıldı)"; when the digest
// names empty content, the empty file is installed first.
Result<DownloadOutcome> downloadFile(const GameFolder& folder, const QString& url,
                                     const QString& path, const DownloadOptions& options = {});

// The cause of a download whose content is not the listed one.
QString digestMismatchText();

} // namespace bw
