#pragma once

#include <QPainter>
#include <QPixmap>
#include <QWidget>

namespace bw::gui {

// A picture scaled to fit inside its area, aspect ratio kept, centred.
class ImageView : public QWidget {
  public:
    explicit ImageView(QPixmap picture, QWidget* parent = nullptr)
        : QWidget(parent), picture_(std::move(picture)) {
        setAccessibleName(QStringLiteral("resim"));
    }
    const QPixmap& picture() const { return picture_; }

  protected:
    void paintEvent(QPaintEvent*) override {
        if (picture_.isNull()) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSize size = picture_.size().scaled(this->size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2),
                           size);
        painter.drawPixmap(target, picture_);
    }

  private:
    QPixmap picture_;
};

} // namespace bw::gui
