#pragma once

#include "core/chat/chat_message.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QThreadPool>
#include <QVariant>
#include <functional>

class QLabel;
class QPushButton;
class QScrollArea;
class QWidget;

namespace bw::gui {

// The picture worker: decodes received pictures one at a time, in the order
// asked for, off the GUI thread and off the path of the messages that
// follow. One per run, owned by AppServices; its thread ends with it.
class PictureWorker {
  public:
    PictureWorker();
    // Decodes bytes to fit inside bound, then runs show with the picture on
    // owner's thread. Nothing is decoded or shown once owner is gone.
    void decodeFor(QObject* owner, const QByteArray& bytes, const QSize& bound,
                   std::function<void(const QImage&)> show);

  private:
    QThreadPool pool_;
};

// The line of a received "chat", "history" or "image" message for the
// public history, its picture decoded by worker; null (and a log line) when
// a picture's Base64 is broken, and for any other type.
QWidget* buildPublicLine(const ChatMessage& message, PictureWorker& worker,
                         const QVariant& prepared = {});

// A centred, italic notice line, shown as plain text.
QLabel* buildSystemLine(const QString& text);

// Keeps a scroll container at the bottom as its content grows, so that the
// newest line is always in view.
void followNewestLine(QScrollArea* scroll);

// The largest received picture that is shown: 64 million pixels, what Qt
// decodes at most in 32-bit colour by default (256 MiB). A larger one is a
// line saying so; its pixels are never decoded.
inline constexpr qint64 kMaxPicturePixels = qint64(64) << 20;

// A received picture as a line keeps it: the bytes as they came (whatever
// their format) and the size its header gives, read before any pixel is
// decoded (invalid when the bytes are no picture). Pixels are decoded only
// to the size they are shown at, on the picture worker: a small icon for the
// line, the screen's size for the viewer.
struct ReceivedPicture {
    QByteArray bytes;
    QSize size;
};
bool isTooLarge(const QSize& size);

// The picture in bytes decoded to fit inside bound (never enlarged); null
// when the bytes are no picture or the picture is too large. Blocking.
QImage decodePicture(const QByteArray& bytes, const QSize& bound);

// Opens a picture viewer window, 600 x 600; the picture keeps at least
// minimumSize on each side. The picture is decoded from bytes, at most to
// the size of the screen, on the picture worker; the viewer frees it when
// it closes.
void showImagePopup(const QByteArray& bytes, PictureWorker& worker, int minimumSize = 200);

// What a received message's picture becomes on the chat client's network
// thread (its picture preparer): the Base64 decoded strictly and the
// picture's size read. Carried in a QVariant.
struct PreparedPicture {
    QString error; // the decoder's error text when the Base64 is broken
    ReceivedPicture picture;
};
QVariant prepareChatPicture(const QByteArray& imageData);
// The prepared picture of a message, or one prepared now when none came.
PreparedPicture preparedPicture(const ChatMessage& message, const QVariant& prepared);

// The picture of an image line: a button without text that shows the
// picture at the inline icon size once the worker has made the icon, and
// opens the viewer (showImagePopup with viewerMinimumSize) when tapped; for
// a picture beyond kMaxPicturePixels, a line that says so instead.
QWidget* makeImageButton(const ReceivedPicture& picture, const QString& nickname,
                         int viewerMinimumSize, PictureWorker& worker);

// One line of rich text that neither wraps nor scrolls; plain is what a
// screen reader reads.
QLabel* chatLineLabel(const QString& html, const QString& plain);

// "[HH:MM] " in the local time zone.
QString timeRunText(qint64 timestamp);

// The rich text of a line: time run, name run and, unless null, message run.
// plain receives the same line as plain text for screen readers.
QString chatLineHtml(const ChatMessage& message, const QString& displayName,
                     const QString& nameSuffix, const QString* messageText, QString* plain);

} // namespace bw::gui

Q_DECLARE_METATYPE(bw::gui::PreparedPicture)
