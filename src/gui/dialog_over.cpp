/*
 * Disables a window's own child widgets while one or more dialogs opened through openOver are over
 * it, and enables them again when the last one goes. Each window has one InputBlock, found as its
 * direct child, which counts the open dialogs. openOver acquires the block and ties its release to
 * the end of the dialog.
 */
#include "gui/dialog_over.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <memory>

namespace bw::gui {

namespace {

// Keeps a window's content disabled while at least one dialog is open over
// it. Lives as a child of the window.
class InputBlock : public QObject {
    Q_OBJECT

  public:
    explicit InputBlock(QWidget* window) : QObject(window), window_(window) {}

    static InputBlock* of(QWidget* window) {
        // Reusing the existing block makes every dialog over the same window share one count.
        auto* block = window->findChild<InputBlock*>(QString(), Qt::FindDirectChildrenOnly);
        return block ? block : new InputBlock(window);
    }

    void acquire() {
        if (count_++ > 0) {
            return;
        }
        // The window's own widgets, not the windows (dialogs) parented to it.
        for (QWidget* child : window_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // Only widgets that are enabled now are remembered, so release never enables a widget
            // that was disabled before.
            if (!child->isWindow() && child->isEnabled()) {
                disabled_ << child;
                child->setEnabled(false);
            }
        }
    }

    void release() {
        if (count_ == 0 || --count_ > 0) {
            return;
        }
        for (const QPointer<QWidget>& child : std::as_const(disabled_)) {
            if (child) {
                child->setEnabled(true);
            }
        }
        disabled_.clear();
    }

  private:
    QWidget* window_;
    int count_ = 0;
    QList<QPointer<QWidget>> disabled_;
};

} // namespace

void openOver(QDialog* dialog) {
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::NonModal);
    if (QWidget* parent = dialog->parentWidget()) {
        QPointer<InputBlock> block = InputBlock::of(parent->window());
        block->acquire();
        auto released = std::make_shared<bool>(false);
        // finished and destroyed can both fire for one dialog; the shared flag makes the release
        // happen only once.
        const auto release = [block, released] {
            if (!*released && block) {
                *released = true;
                block->release();
            }
        };
        QObject::connect(dialog, &QDialog::finished, block, release);
        QObject::connect(dialog, &QObject::destroyed, block, release);
    }
    dialog->show();
    dialog->activateWindow();
}

} // namespace bw::gui

#include "dialog_over.moc"
