#pragma once

#include "base/error.h"
#include "base/game_folder.h"
#include "core/cancel_token.h"
#include "core/progress_sink.h"
#include "core/update/network_timeouts.h"

#include <QByteArray>

namespace bw {

// The largest file list a run reads (a million entries take about 200 MiB);
// a longer answer ends the run instead of growing without bound.
inline constexpr qint64 kMaxFileListBytes = qint64(256) << 20;

struct UpdateSettings {
    // The minisign public key (the base64 line) the file list must be signed
    // with, fetched as filelist.json.minisig beside it. Empty: the list is
    // read unsigned. The launcher and brambleway-cli use the build setting.
    QByteArray publicKey;
    // Workers that read and hash files ahead of the entry being reported;
    // 0 picks one per processor core (none on a single core).
    int hashWorkers = 0;
    // How long a request may wait for the server before it fails.
    NetworkTimeouts timeouts;
};

// The settings the launcher is built with (BW_UPDATE_PUBLIC_KEY).
UpdateSettings defaultUpdateSettings();

// Brings the game folder in line with the file list of the update server
// its launcher.ini names, reporting progress and status texts to the sink. Runs
// on a plain background thread (it needs no event loop of the caller's).
// When `cancel` is cancelled the run stops at once (a network wait is
// aborted) or at the next step, failing as cancelled. One
// run at a time in a game folder (kRunLockFile): a second one fails at once.
// With a public key, a list signed earlier than the newest one accepted in
// the folder (kListTimeFile) is refused.
Result<void> updateFiles(const GameFolder& folder, ProgressSink& sink,
                         const CancelToken* cancel = nullptr);
Result<void> updateFiles(const GameFolder& folder, ProgressSink& sink, const CancelToken* cancel,
                         const UpdateSettings& settings);

} // namespace bw
