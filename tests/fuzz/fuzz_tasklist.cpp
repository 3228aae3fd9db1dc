// The process listing parser on arbitrary bytes. The first byte picks the
// wanted name so that every branch of the comparison is reached.
#include "core/game/game_clients.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    static const QString names[] = {QStringLiteral("Quill.exe"), QStringLiteral("quill"),
                                    QStringLiteral("İ"), QString()};
    const QString& name = names[data[0] % 4];
    const QByteArray listing(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const int count = bw::countImageNames(listing, name);
    if (count < 0 || count > listing.count('\n') + 1) {
        __builtin_trap();
    }
    return 0;
}
