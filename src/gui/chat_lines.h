#pragma once

#include "core/chat/chat_message.h"

#include <QPixmap>
#include <QPointer>
#include <QString>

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

// Opens a picture viewer window, 600 x 600.
void showImagePopup(const QPixmap& picture);

// "[HH:MM] " in the local time zone.
QString timeRunText(qint64 timestamp);

// The rich text of a line: time run, name run and, unless null, message run.
// plain receives the same line as plain text for screen readers.
QString chatLineHtml(const ChatMessage& message, const QString& displayName,
                     const QString& nameSuffix, const QString* messageText, QString* plain);

} // namespace bw::gui
