#pragma once

#include "core/chat/chat_message.h"

#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QVariant>

class QLabel;
class QPushButton;
class QScrollArea;
class QWidget;

namespace bw::gui {

// The line of a received "chat", "history" or "image" message for the
// public history; null (and a log line) when a picture's Base64 is broken,
// and for any other type.
QWidget* buildPublicLine(const ChatMessage& message, const QVariant& prepared = {});

// A centred, italic notice line, shown as plain text.
QLabel* buildSystemLine(const QString& text);

// Keeps a scroll container at the bottom as its content grows, so that the
// newest line is always in view.
void followNewestLine(QScrollArea* scroll);

// Opens a picture viewer window, 600 x 600; the picture keeps at least
// minimumSize on each side.
void showImagePopup(const QPixmap& picture, int minimumSize = 200);

// A received picture, decoded from its bytes (whatever their format) together
// with its small icon.
struct DecodedPicture {
    QImage full; // null when the bytes are no picture
    QImage icon;
};
DecodedPicture decodePicture(const QByteArray& bytes);

// What a received message's picture becomes off the GUI thread (the chat
// client's picture preparer): the Base64 decoded strictly, then the picture
// decoded from the bytes. Carried in a QVariant.
struct PreparedPicture {
    QString error; // the decoder's error text when the Base64 is broken
    DecodedPicture picture;
};
QVariant prepareChatPicture(const QByteArray& imageData);
// The prepared picture of a message, or one prepared now when none came.
PreparedPicture preparedPicture(const ChatMessage& message, const QVariant& prepared);

// The button of an image line: no text, the picture drawn at the inline icon
// size; a tap opens the viewer (showImagePopup with viewerMinimumSize).
QPushButton* makeImageButton(const DecodedPicture& picture, const QString& nickname,
                             int viewerMinimumSize);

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
