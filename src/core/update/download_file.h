#pragma once

#include "base/error.h"

#include <QString>
#include <atomic>
#include <functional>

class QNetworkAccessManager;

namespace bw {

struct DownloadOptions {
    // The manager to send through; a private one when absent.
    QNetworkAccessManager* manager = nullptr;
    const std::atomic<bool>* cancelled = nullptr;
    // After every chunk written: bytes so far and the announced total (-1
    // when unknown).
    std::function<void(qint64, qint64)> onBytes;
};

// Fetches `url` into the file at `path`: the status must be exactly 200;
// missing folders are created (0777), the file is created or truncated
// (0666) and the body streamed into it.
Result<void> downloadFile(const QString& url, const QString& path,
                          const DownloadOptions& options = {});

} // namespace bw
