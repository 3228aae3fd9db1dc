#include "platform/game_files.h"

namespace bw::platform {

QString linkRefusedText() {
    return QStringLiteral("yolda bir bağlantı var; bağlantılar izlenmez");
}

QString notRegularFileText() {
    return QStringLiteral("düz bir dosya değil");
}

} // namespace bw::platform
