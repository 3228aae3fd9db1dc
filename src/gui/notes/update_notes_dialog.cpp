#include "core/notes/notes_fetch.h"
#include "gui/notes/notes_dialog_parts.h"
#include "gui/notes_dialogs.h"
#include "gui/theme.h"

#include <QDialog>
#include <QLabel>
#include <QScrollArea>

namespace bw::gui {

// "Güncelleme Notları": fetches the update notes (the window waits, still
// repainting) and shows them in a wrapped label that scrolls vertically.
void showUpdateNotesDialog(QWidget* parent) {
    const auto notes = fetchNotesFor(parent, fetchUpdateNotes,
                                     QStringLiteral("güncelleme notları sunucudan alınamadı: "));
    if (!notes) {
        return;
    }

    auto* text = new QLabel;
    text->setObjectName(QStringLiteral("updateNotesText"));
    text->setTextFormat(Qt::PlainText);
    text->setText(*notes);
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

    QDialog* dialog = buildCustomDialog(parent, QStringLiteral("updateNotesDialog"),
                                        QStringLiteral("Güncelleme Notları"), scroll,
                                        QStringLiteral("Kapat"), QSize(550, 350));
    dialog->open();
}

} // namespace bw::gui
