// The file list reader and the path refusal on arbitrary bytes. A path that
// is accepted must stay inside the game folder.
#include "core/update/file_list.h"
#include "core/update/game_path.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto list = bw::parseFileList(bytes);
    if (list) {
        for (const auto& entry : list->files) {
            const auto local = bw::gamePath(entry.path);
            if (local && (local->startsWith(QLatin1Char('/')) || *local == QLatin1String("..") ||
                          local->startsWith(QLatin1String("../")))) {
                __builtin_trap();
            }
        }
    }
    // The same bytes as one listed path.
    const auto local = bw::gamePath(QString::fromUtf8(bytes));
    if (local && (local->startsWith(QLatin1Char('/')) || local->startsWith(QLatin1String("../")))) {
        __builtin_trap();
    }
    return 0;
}
