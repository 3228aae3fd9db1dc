#pragma once

#include <optional>

#include <QSize>
#include <QString>

class QDialog;
class QWidget;

namespace bw::gui {

// The error dialog: "Hata" with the message and "Tamam", modal over parent,
// returns at once and deletes itself when closed.
void showNotesError(QWidget* parent, const QString& message);

// A modal dialog over parent titled title, holding content above a centred
// dismiss button that closes it. Deleted when closed; not yet shown.
QDialog* buildCustomDialog(QWidget* parent, const QString& objectName, const QString& title,
                           QWidget* content, const QString& dismissText, QSize size);

// The content base URL ([Bad] BaseURL of report.ini), read anew; on failure
// shows "yapılandırma okunamadı: %w" over parent and gives nothing.
std::optional<QString> readContentBaseUrl(QWidget* parent);

} // namespace bw::gui
