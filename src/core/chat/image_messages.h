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

// Send a picture file to the public chat or to one peer. Blocking (run them
// in a task of their own); failures go to the log. Nothing happens without a
// connection.
void sendImageMessage(const QString& path);
void sendImagePrivateMessage(const QString& path, const QByteArray& targetNickname);

} // namespace bw
