#pragma once

#include "base/error.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <functional>

namespace bw::gui {

// The one-line entry of the chat windows: Return and the keypad's Enter run
// onEnter (when set) and do nothing else; every other key is the entry's.
class enterToSendEntry : public QLineEdit {
  public:
    using QLineEdit::QLineEdit;
    std::function<void()> onEnter;

    // Starts sending text (one of the chat client's text sends, with the
    // entry as the context); false when there is no connection.
    using SendDone = std::function<void(const Result<void>& written)>;
    using TextSend = std::function<bool(const QString& text, SendDone done)>;
    // Sends the entry's text, trimmed, through send: the entry is emptied
    // once the text is written; when it is not, it keeps the text and failed
    // runs with the error. Text of blanks is not sent, nor is anything while
    // an earlier text of this entry is still on its way.
    void sendText(const TextSend& send, const std::function<void(const QString& error)>& failed) {
        const QString text = this->text().trimmed();
        if (text.isEmpty() || sending_) {
            return;
        }
        sending_ = send(text, [this, failed](const Result<void>& written) {
            sending_ = false;
            if (written) {
                clear();
            } else {
                failed(written.error().message);
            }
        });
    }

  protected:
    void keyPressEvent(QKeyEvent* event) override { TypedKey(event); }

    void TypedKey(QKeyEvent* event) {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && onEnter) {
            onEnter();
            event->accept();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }

  private:
    bool sending_ = false;
};

inline enterToSendEntry* newEnterToSendEntry(QWidget* parent = nullptr) {
    return new enterToSendEntry(parent);
}

} // namespace bw::gui
