#pragma once

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <functional>

namespace bw::gui {

// The top-level widget of a chat window (public or private): hands dropped
// files to onDrop and runs onClose when the window closes.
class ChatWindowFrame : public QWidget {
  public:
    std::function<void(const QList<QUrl>&)> onDrop;
    std::function<void()> onClose;

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (event->mimeData()->hasUrls()) {
            event->acceptProposedAction();
        }
    }
    void dropEvent(QDropEvent* event) override {
        if (onDrop) {
            onDrop(event->mimeData()->urls());
        }
        event->acceptProposedAction();
    }
    void closeEvent(QCloseEvent* event) override {
        if (onClose) {
            onClose();
        }
        QWidget::closeEvent(event);
    }
};

} // namespace bw::gui
