#pragma once

#include "base/error.h"
#include "core/progress_sink.h"

#include <atomic>

namespace bw {

// Brings the game folder (the working directory) in line with the update
// server's file list, reporting progress and status texts to the sink. Runs
// on a plain background thread (it needs no event loop of the caller's).
// When `cancelled` becomes true the run stops at the next opportunity.
Result<void> updateFiles(ProgressSink& sink, const std::atomic<bool>* cancelled = nullptr);

} // namespace bw
