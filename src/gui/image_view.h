#pragma once

#include <QPainter>
#include <QPixmap>
#include <QWidget>

namespace bw::gui {

// A picture scaled to fit inside its area, aspect ratio kept, centred.
class ImageView : public QWidget {
  public:
    explicit ImageView(QWidget* parent = nullptr) : QWidget(parent) {
        setAccessibleName(QStringLiteral("resim"));
    }
    const QPixmap& picture() const { return picture_; }
    void setPicture(QPixmap picture) {
        picture_ = std::move(picture);
        scaled_ = QPixmap();
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        if (picture_.isNull()) {
            return;
        }
        QPainter painter(this);
        const QSize size = picture_.size().scaled(this->size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2),
                           size);
        // Scale a large picture once per size, not at every paint.
        const qreal ratio = devicePixelRatioF();
        const QSize pixels = size * ratio;
        if (scaled_.size() != pixels) {
            scaled_ = picture_.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            scaled_.setDevicePixelRatio(ratio);
        }
        painter.drawPixmap(target, scaled_);
    }

  private:
    QPixmap picture_;
    QPixmap scaled_;
};

} // namespace bw::gui
