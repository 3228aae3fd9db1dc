#pragma once

#include <optional>

#include "core/error.h"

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

// Reads the content base URL ([Bad] BaseURL of report.ini) anew and fetches
// one notes file from it while the window waits, still repainting. On failure
// shows "yapılandırma okunamadı: %w" or failurePrefix and the cause over
// parent and gives nothing; nothing either when parent went away meanwhile.
std::optional<QString> fetchNotesFor(QWidget* parent,
                                     Result<QString> (*fetch)(const QString& baseUrl),
                                     const QString& failurePrefix);

} // namespace bw::gui
