#include "core/chat/image_messages.h"

#include "base/log.h"
#include "core/chat/chat_session.h"

#include <QFile>

namespace bw {

QByteArray imageFormatLabel(const QString& path) {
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

namespace {

void sendImage(const QString& path, const QByteArray& target, bool isPrivate) {
    const auto session = chatState().session();
    if (!session.chatConn) {
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logLine(QStringLiteral("Dosya açılamadı: ") + file.errorString());
        return;
    }
    QByteArray fileBytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        logLine(QStringLiteral("Dosya okunamadı: ") + file.errorString());
        return;
    }
    ChatMessage message;
    message.Type = isPrivate ? "private_message" : "image";
    message.Nickname = session.userNickname;
    message.Target = target;
    message.ImageData = fileBytes.toBase64();
    message.ImageFormat = imageFormatLabel(path);
    fileBytes = QByteArray(); // only the Base64 text is needed from here on
    if (auto sent = session.chatConn->send(message); !sent) {
        logLine((isPrivate ? QStringLiteral("Özel resim gönderilemedi: ")
                           : QStringLiteral("Resim gönderilemedi: ")) +
                sent.error().message);
    }
}

} // namespace

void sendImageMessage(const QString& path) {
    sendImage(path, {}, false);
}

void sendImagePrivateMessage(const QString& path, const QByteArray& targetNickname) {
    sendImage(path, targetNickname, true);
}

} // namespace bw
