#pragma once

class QLabel;
class QMessageBox;
class QString;

namespace bw::gui {

// Text from outside (a server, a file, a nickname) is shown as it stands,
// never read as markup: every label or box that shows such text goes
// through these.
void setPlainText(QLabel* label, const QString& text);
void setPlainText(QMessageBox* box, const QString& text);

} // namespace bw::gui
