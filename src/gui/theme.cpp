/*
 * Maps theme names to fixed colours and to standard icons of the current style, and sets a label's
 * text colour through its palette.
 */
#include "gui/theme.h"

#include <QApplication>
#include <QHash>
#include <QLabel>
#include <QStyle>

namespace bw::gui::theme {

QColor color(const QString& name) {
    // The table is built once, on the first call. Any name not in it gives foreground, RGB 33, 33,
    // 33.
    static const QHash<QString, QColor> colors = {
        {QStringLiteral("primary"), QColor(41, 111, 246)},
        {QStringLiteral("success"), QColor(67, 160, 71)},
        {QStringLiteral("warning"), QColor(255, 152, 0)},
        {QStringLiteral("error"), QColor(244, 67, 54)},
        {QStringLiteral("foreground"), QColor(33, 33, 33)},
        {QStringLiteral("disabled"), QColor(158, 158, 158)},
    };
    return colors.value(name, colors.value(QStringLiteral("foreground")));
}

QIcon icon(const QString& name) {
    QStyle* style = QApplication::style();
    if (name == QLatin1String("mediaPlay")) {
        return style->standardIcon(QStyle::SP_MediaPlay);
    }
    if (name == QLatin1String("fileImage")) {
        return style->standardIcon(QStyle::SP_FileIcon);
    }
    if (name == QLatin1String("confirm")) {
        return style->standardIcon(QStyle::SP_DialogApplyButton);
    }
    // Any other name gives a null icon.
    return {};
}

void setTextColor(QLabel* label, const QColor& color) {
    // Only the WindowText role of a copy of the label's palette changes, and the copy is then set
    // back, so the other roles are kept.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace bw::gui::theme
