#include "core/notes/notes_fetch.h"
#include "gui/dialog_over.h"
#include "gui/notes/notes_dialog_parts.h"
#include "gui/notes_dialogs.h"
#include "gui/theme.h"

#include <QPlainTextEdit>

namespace bw::gui {

// A view made for long text: plain text, laid out only as far as it is
// shown, so that notes of megabytes open at once.
UpdateNotesDialog::UpdateNotesDialog(const QString& notes, QWidget* parent)
    : NotesDialog(parent, QStringLiteral("updateNotesDialog"), QStringLiteral("Güncelleme Notları"),
                  QStringLiteral("Kapat"), QSize(550, 350)) {
    auto* text = new QPlainTextEdit;
    text->setObjectName(QStringLiteral("updateNotesText"));
    text->setReadOnly(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text->setMinimumSize(500, 300);
    QFont font = text->font();
    font.setPointSize(theme::kTextSize);
    text->setFont(font);
    text->setPlainText(notes);
    setContent(text);
}

// "Güncelleme Notları": fetches the update notes (the window waits, still
// repainting), then shows them.
void showUpdateNotesDialog(const GameFolder& folder, QWidget* parent) {
    const auto notes = fetchNotesFor(folder, parent, fetchUpdateNotes,
                                     QStringLiteral("güncelleme notları sunucudan alınamadı: "));
    if (!notes) {
        return;
    }
    openOver(new UpdateNotesDialog(*notes, parent));
}

} // namespace bw::gui
