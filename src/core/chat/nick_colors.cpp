#include "core/chat/nick_colors.h"

#include "core/chat/chat_message.h"

#include <QHash>
#include <mutex>

namespace bw {

namespace {
std::mutex nickColorsMutex;
QHash<QByteArray, QString> nickColors;
} // namespace

const QStringList& colorNamePalette() {
    static const QStringList palette{QStringLiteral("primary"), QStringLiteral("success"),
                                     QStringLiteral("warning"), QStringLiteral("error"),
                                     QStringLiteral("foreground")};
    return palette;
}

QString getColorForNick(const QByteArray& nickname) {
    std::lock_guard lock(nickColorsMutex);
    if (const auto it = nickColors.constFind(nickname); it != nickColors.constEnd()) {
        return it.value();
    }
    const QStringList& palette = colorNamePalette();
    if (palette.isEmpty()) {
        return QStringLiteral("foreground");
    }
    quint64 sum = 0;
    const char* p = nickname.constData();
    const char* end = p + nickname.size();
    while (p < end) {
        char32_t codePoint = 0;
        p += decodeUtf8(p, end, codePoint);
        sum += codePoint;
    }
    const QString color = palette.at(int(sum % quint64(palette.size())));
    nickColors.insert(nickname, color);
    return color;
}

} // namespace bw
