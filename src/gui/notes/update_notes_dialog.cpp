#include "core/notes/notes_fetch.h"
#include "gui/dialog_over.h"
#include "gui/notes/notes_dialog_parts.h"
#include "gui/notes_dialogs.h"
#include "gui/plain_text.h"
#include "gui/theme.h"

#include <QLabel>
#include <QScrollArea>

namespace bw::gui {

UpdateNotesDialog::UpdateNotesDialog(const QString& notes, QWidget* parent)
    : NotesDialog(parent, QStringLiteral("updateNotesDialog"), QStringLiteral("Güncelleme Notları"),
                  QStringLiteral("Kapat"), QSize(550, 350)) {
    auto* text = new QLabel;
    text->setObjectName(QStringLiteral("updateNotesText"));
    setPlainText(text, notes);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont font = text->font();
    font.setPointSize(theme::kTextSize);
    text->setFont(font);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("updateNotesScroll"));
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMinimumSize(500, 300);
    scroll->setWidget(text);
    setContent(scroll);
}

// "Güncelleme Notları": fetches the update notes (the window waits, still
// repainting), then shows them.
void showUpdateNotesDialog(QWidget* parent) {
    const auto notes = fetchNotesFor(parent, fetchUpdateNotes,
                                     QStringLiteral("güncelleme notları sunucudan alınamadı: "));
    if (!notes) {
        return;
    }
    openOver(new UpdateNotesDialog(*notes, parent));
}

} // namespace bw::gui
