#include "core/chat/nick_colors.h"

#include "core/json_scanner.h"

namespace bw {

const QStringList& colorNamePalette() {
    static const QStringList palette{QStringLiteral("primary"), QStringLiteral("success"),
                                     QStringLiteral("warning"), QStringLiteral("error"),
                                     QStringLiteral("foreground")};
    return palette;
}

QString getColorForNick(const QByteArray& nickname) {
    // The palette is fixed, so the colour is a function of the nickname
    // alone: it never changes while the program runs, without a table of the
    // nicknames seen.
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
    return palette.at(int(sum % quint64(palette.size())));
}

} // namespace bw
