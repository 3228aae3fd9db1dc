#include "core/notes/notes_fetch.h"
#include "gui/notes/notes_dialog_parts.h"
#include "gui/notes_dialogs.h"
#include "gui/theme.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>

namespace bw::gui {

// "Güncelleme Notları": fetches the update notes (the window waits, still
// repainting) and shows them in a wrapped label that scrolls vertically.
void showUpdateNotesDialog(QWidget* parent) {
    QPointer<QWidget> window(parent);
    const auto baseUrl = readContentBaseUrl(parent);
    if (!baseUrl) {
        return;
    }
    const auto notes = fetchUpdateNotes(*baseUrl);
    if (parent && !window) {
        return; // the window went away while the fetch ran
    }
    if (!notes) {
        showNotesError(parent, QStringLiteral("güncelleme notları sunucudan alınamadı: ") +
                                   notes.error().message);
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
