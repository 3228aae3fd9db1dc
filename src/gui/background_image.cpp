/*
 * Paints a picture loaded once from a file, stretched over the widget, and lays it behind other
 * content in a stacked layout that shows every page at once.
 */
#include "gui/background_image.h"

#include <QPainter>
#include <QStackedLayout>

namespace bw::gui {

BackgroundImage::BackgroundImage(const QString& fileName, QWidget* parent)
    : QWidget(parent), pixmap_(fileName) {
    // An ignored size policy keeps the picture's own size from setting the layout's or window's
    // size.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // Clicks pass through to the content stacked above.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BackgroundImage::paintEvent(QPaintEvent*) {
    if (pixmap_.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(rect(), pixmap_);
}

QWidget* overBackground(const QString& imageFile, QWidget* content) {
    auto* root = new QWidget;
    auto* stack = new QStackedLayout(root);
    stack->setStackingMode(QStackedLayout::StackAll);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(new BackgroundImage(imageFile));
    stack->addWidget(content);
    // In StackAll mode the current widget is raised, so the content stays in front of the picture.
    stack->setCurrentWidget(content);
    return root;
}

} // namespace bw::gui
