/*
 * Checks dropped paths against the image drop rule and turns an image file into chat wire text,
 * labelled with the file's extension. encodeImageMessage reads and encodes the file; the other
 * functions only look at the path text.
 */
#include "core/chat/image_messages.h"

#include "core/chat/chat_message.h"

#include <QFile>

namespace bw {

QByteArray imageFormatLabel(const QString& path) {
    // The scan runs back from the end, and a separator met before any dot means the last path part
    // has no extension. So "a.d/img" gives an empty label, "a/b.PNG" gives "png" and "b." gives an
    // empty label.
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        const QChar c = path.at(i);
        if (c == QLatin1Char('/') || c == QLatin1Char('\\')) {
            return {};
        }
        if (c == QLatin1Char('.')) {
            return path.mid(i + 1).toLower().toUtf8();
        }
    }
    return {};
}

bool isDroppableImage(const QString& path) {
    const QString lower = path.toLower();
    return lower.endsWith(QLatin1String(".png")) || lower.endsWith(QLatin1String(".jpg")) ||
           lower.endsWith(QLatin1String(".jpeg"));
}

std::optional<QString> imageDropPath(const QStringList& droppedPaths) {
    if (droppedPaths.isEmpty() || !isDroppableImage(droppedPaths.first())) {
        return std::nullopt;
    }
    return droppedPaths.first();
}

EncodedImage encodeImageMessage(const QString& path, const QByteArray& nickname,
                                const QByteArray& target, bool isPrivate) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // On any failure, wire stays empty and error carries the reason along with the file's own
        // error text.
        return {{}, QStringLiteral("Dosya açılamadı: ") + file.errorString()};
    }
    QByteArray fileBytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return {{}, QStringLiteral("Dosya okunamadı: ") + file.errorString()};
    }
    // Base64 grows the data by a third: a 3000-byte file becomes 4000 characters.
    QByteArray imageData = fileBytes.toBase64();
    fileBytes = QByteArray(); // only the Base64 text is needed from here on
    ChatMessage message = ChatMessage::picture(nickname, target, std::move(imageData),
                                               imageFormatLabel(path), isPrivate);
    QByteArray wire = writeChatMessage(message);
    // Releases the message before fromUtf8 makes another full-size copy of the wire text.
    message = ChatMessage{};
    return {QString::fromUtf8(wire), {}};
}

} // namespace bw
