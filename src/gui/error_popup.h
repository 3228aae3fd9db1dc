#pragma once

#include <QString>

class QWidget;

namespace bw::gui {

// The wide error popup: a window-modal "Hata" dialog of 500 x 200 with the
// message wrapped at word boundaries and a "Kapat" button that quits the
// application. Returns at once.
void showWideErrorPopup(QWidget* parent, const QString& message);

} // namespace bw::gui
