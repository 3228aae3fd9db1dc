#pragma once

#include <optional>

#include "base/error.h"
#include "base/game_folder.h"

#include <QString>

class QWidget;

namespace bw::gui {

// The error dialog: "Hata" with the message as plain text and "Tamam", over
// parent; returns at once and deletes itself when closed.
void showNotesError(QWidget* parent, const QString& message);

// Reads the content base URL ([Bad] BaseURL of the folder's report.ini) anew
// and fetches one notes file from it while the window waits, still
// repainting. On failure shows "yapılandırma okunamadı: %w" or failurePrefix
// and the cause over parent and gives nothing; nothing either when parent
// went away meanwhile.
std::optional<QString> fetchNotesFor(const GameFolder& folder, QWidget* parent,
                                     Result<QString> (*fetch)(const QString& baseUrl),
                                     const QString& failurePrefix);

} // namespace bw::gui
