#pragma once

#include <QPixmap>
#include <QWidget>

namespace bw::gui {

// A picture drawn stretched over the whole widget, aspect ratio ignored. An
// unreadable file leaves the widget empty.
class BackgroundImage : public QWidget {
  public:
    explicit BackgroundImage(const QString& fileName, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QPixmap pixmap_;
};

// Puts a stretched background picture behind content: both fill the returned
// widget, the picture at the back.
QWidget* overBackground(const QString& imageFile, QWidget* content);

} // namespace bw::gui
