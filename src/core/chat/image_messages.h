#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace bw {

// The format label of a file name: its extension in lower case without the
// dot, or empty when the last part of the path has none.
QByteArray imageFormatLabel(const QString& path);

// The image drop rule's check: ".png", ".jpg" or ".jpeg", in any case.
bool isDroppableImage(const QString& path);

// The image drop rule: the first dropped path, as given, when it passes
// isDroppableImage; nothing otherwise. Later items never count.
std::optional<QString> imageDropPath(const QStringList& droppedPaths);

// A picture message ready for the wire, or the log line of why not.
struct EncodedImage {
    QString wire; // the whole message as writeChatMessage makes it
    QString error;
};

// Reads the file at path and builds the "image" (isPrivate false) or
// "private_message" carrying it, from nickname (to target). Blocking: the
// chat client runs it on its worker.
EncodedImage encodeImageMessage(const QString& path, const QByteArray& nickname,
                                const QByteArray& target, bool isPrivate);

} // namespace bw
