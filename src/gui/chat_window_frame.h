#pragma once

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace bw::gui {

// The top-level widget of a chat window (public or private). Files dropped
// anywhere on it, its entries included, come out of filesDropped; closing it
// emits closed.
class ChatWindowFrame : public QWidget {
    Q_OBJECT

  public:
    explicit ChatWindowFrame(QWidget* parent = nullptr) : QWidget(parent) { setAcceptDrops(true); }

    // A child that takes drops of its own (an entry takes dropped text)
    // hands dropped files to the window instead, whether it is enabled or
    // not: an entry never takes a file's address as text.
    void routeFileDrops(QWidget* child) { child->installEventFilter(this); }

  signals:
    void filesDropped(const QList<QUrl>& urls);
    void closed();

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (event->mimeData()->hasUrls()) {
            event->acceptProposedAction();
        }
    }
    void dragMoveEvent(QDragMoveEvent* event) override {
        if (event->mimeData()->hasUrls()) {
            event->acceptProposedAction();
        }
    }
    void dropEvent(QDropEvent* event) override {
        event->acceptProposedAction();
        emit filesDropped(event->mimeData()->urls());
    }
    void closeEvent(QCloseEvent* event) override {
        emit closed();
        QWidget::closeEvent(event);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* move = static_cast<QDragMoveEvent*>(event);
            if (move->mimeData()->hasUrls()) {
                move->acceptProposedAction();
                return true;
            }
            break;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (drop->mimeData()->hasUrls()) {
                drop->acceptProposedAction();
                emit filesDropped(drop->mimeData()->urls());
                return true;
            }
            break;
        }
        default:
            break;
        }
        return QWidget::eventFilter(watched, event);
    }
};

} // namespace bw::gui
