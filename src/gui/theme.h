#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

class QLabel;

namespace bw::gui::theme {

inline constexpr int kPadding = 4;
inline constexpr int kTextSize = 14;
inline constexpr int kInlineIconSize = 20;

// The named colours: "primary", "success", "warning", "error", "foreground",
// "disabled". Unknown names give the foreground colour.
QColor color(const QString& name);

// The named icons: "mediaPlay", "fileImage", "confirm".
QIcon icon(const QString& name);

// Sets a label's text colour (8-bit RGBA, alpha kept).
void setTextColor(QLabel* label, const QColor& color);

} // namespace bw::gui::theme
