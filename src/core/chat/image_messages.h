#pragma once

#include <QByteArray>
#include <QString>

namespace bw {

// The format label of a file name: its extension in lower case without the
// dot, or empty when the last part of the path has none.
QByteArray imageFormatLabel(const QString& path);

// The image drop rule's check: ".png", ".jpg" or ".jpeg", in any case.
bool isDroppableImage(const QString& path);

// Send a picture file to the public chat or to one peer. Blocking (run them
// in a task of their own); failures go to the log. Nothing happens without a
// connection.
void sendImageMessage(const QString& path);
void sendImagePrivateMessage(const QString& path, const QByteArray& targetNickname);

} // namespace bw
