#pragma once

#include "core/chat/chat_message.h"

#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QString>

class QLabel;
class QPushButton;
class QScrollArea;
class QWidget;

namespace bw::gui {

// The public history of the newest chat window: the box that holds the lines
// and its scroll container. Replaced when a chat window is built; a closed
// window leaves them pointing nowhere.
void setChatHistory(QWidget* history, QScrollArea* scroll);

// Appends the line of a received "chat", "history" or "image" message to the
// public history. Called from the receive task: the line is built on the GUI
// thread, then this task waits 50 ms and scrolls to the bottom.
void AdChatMessage(const ChatMessage& message);

// Appends a centred, italic notice line; dropped when no chat window exists.
void addSystemMessage(const QString& text);

// Opens a picture viewer window, 600 x 600; the picture keeps at least
// minimumSize on each side.
void showImagePopup(const QPixmap& picture, int minimumSize = 200);

// A received picture, decoded from its bytes (whatever their format) together
// with its small icon. Made in the receiving task, off the GUI thread, so that
// a large picture never holds up the windows.
struct DecodedPicture {
    QImage full; // null when the bytes are no picture
    QImage icon;
};
DecodedPicture decodePicture(const QByteArray& bytes);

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
