/*
 * Sets the text with Qt::PlainText, so markup characters in a message are shown literally instead
 * of being read as rich text.
 */
#include "plain_text.h"

#include <QLabel>
#include <QMessageBox>

namespace bw::gui {

void setPlainText(QLabel* label, const QString& text) {
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
}

void setPlainText(QMessageBox* box, const QString& text) {
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
}

} // namespace bw::gui
