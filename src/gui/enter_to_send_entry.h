#pragma once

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
};

inline enterToSendEntry* newEnterToSendEntry(QWidget* parent = nullptr) {
    return new enterToSendEntry(parent);
}

} // namespace bw::gui
