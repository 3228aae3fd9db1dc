#pragma once

#include "base/error.h"
#include "base/game_folder.h"
#include "core/cancel_token.h"
#include "core/update/file_list.h"
#include "core/update/network_timeouts.h"

#include <QString>
#include <functional>

class QNetworkAccessManager;

namespace bw {

struct DeltaOptions {
    // The manager to send through; a private one when absent.
    QNetworkAccessManager* manager = nullptr;
    const CancelToken* cancel = nullptr;
    NetworkTimeouts timeouts;
    // Bytes of the new file done (kept, copied or fetched) and its size.
    std::function<void(qint64, qint64)> onBytes;
};

// What an update from the old file did.
struct DeltaOutcome {
    qint64 size = 0;    // bytes of the installed file
    qint64 reused = 0;  // taken from the old file or kept from an interrupted run
    qint64 fetched = 0; // downloaded, the chunk index included
    int requests = 0;
};

// Brings the file at `path` of the game folder to the entry's content from the file that is
// there now, fetching only the chunks it lacks: the chunk index named by
// `entry.delta` (at most its listed size and kMaxChunkIndexBytes, checked
// against its listed digest before it is read), then one plain range
// request per run of missing chunks. The new file is built in the part file
// (`path` + kPartialSuffix), every chunk checked against its digest, and
// replaces `path` only when its whole digest is the listed one. Chunks a
// part file already holds in place are kept.
//
// Fails with the cause whenever this cannot be done (no index, no old file,
// a server that does not answer ranges as asked, an index that does not
// match, the old file changing, a cancelled run): `path` is then as it was,
// and the caller downloads the whole file.
Result<DeltaOutcome> updateByDelta(const GameFolder& folder, const FileEntry& entry,
                                   const QString& path, const DeltaOptions& options = {});

} // namespace bw
