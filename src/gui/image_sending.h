#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <functional>

class QWidget;

namespace bw::gui {

// Sends one picture file (the chat client reads and encodes it on its
// worker).
using ImageSender = std::function<void(const QString& path)>;

// The image drop rule of a chat window: the first dropped item only, sent
// when it is a .png, .jpg or .jpeg file (any letter case); anything else is
// ignored without notice.
void handleImageDrop(const QList<QUrl>& dropped, const ImageSender& send);

// The image picker: a file-open dialog over window, without a filter; the
// chosen file, of any kind, is sent. Cancelling does nothing.
void openImagePicker(QWidget* window, const ImageSender& send);

} // namespace bw::gui
