#include "core/update/update_files.h"

namespace bw {

Result<void> updateFiles(ProgressSink& sink, const std::atomic<bool>*) {
    // The file synchronisation does not exist yet: report an empty list.
    sink.setProgress(1.0);
    return {};
}

} // namespace bw
