#include "core/notes/notes_fetch.h"
#include "core/notes/notes_search.h"
#include "gui/notes/beginner_notes_view.h"
#include "gui/notes/notes_dialog_parts.h"
#include "gui/notes_dialogs.h"
#include "gui/theme.h"

#include <QDialog>
#include <QLineEdit>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

namespace bw::gui {

void showNotesSegments(QTextEdit* view, const QList<NotesSegment>& segments) {
    QTextCharFormat plain;
    plain.setForeground(theme::color(QStringLiteral("foreground")));
    plain.setFontWeight(QFont::Normal);
    QTextCharFormat highlight;
    highlight.setForeground(theme::color(QStringLiteral("primary")));
    highlight.setFontWeight(QFont::Bold);

    QTextDocument* document = view->document();
    document->clear();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    // Neighbouring plain segments go in as one piece. A line feed starts a
    // new row; the document would also break rows at a carriage return, which
    // would show an empty row after every line with Windows line ends.
    QString run;
    const auto flush = [&] {
        if (!run.isEmpty()) {
            run.remove(QLatin1Char('\r'));
            cursor.insertText(run, plain);
            run.clear();
        }
    };
    for (const NotesSegment& segment : segments) {
        if (!segment.highlight) {
            run += segment.text;
            continue;
        }
        flush();
        cursor.insertText(segment.text.toString().remove(QLatin1Char('\r')), highlight);
    }
    flush();
    cursor.endEditBlock();
    view->verticalScrollBar()->setValue(0);
}

// "Yeni Başlayan Notları": fetches the beginner notes (the window waits,
// still repainting) and shows them with a search field that narrows the view
// to the matching lines on every change.
void showBeginnerNotesViewer(QWidget* parent) {
    const auto fetched = fetchNotesFor(parent, fetchOynanisNotes,
                                       QStringLiteral("oynanış notları sunucudan alınamadı: "));
    if (!fetched) {
        return;
    }
    const QString notes = *fetched;

    auto* view = new QTextBrowser;
    view->setObjectName(QStringLiteral("beginnerNotesView"));
    view->setAccessibleName(QStringLiteral("Yeni başlayan notları"));
    view->setUndoRedoEnabled(false);
    view->setOpenLinks(false);
    view->setLineWrapMode(QTextEdit::WidgetWidth);
    view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QFont font = view->font();
    font.setPointSize(theme::kTextSize);
    view->document()->setDefaultFont(font);
    showNotesSegments(view, {NotesSegment{notes, false}});

    auto* search = new QLineEdit;
    search->setObjectName(QStringLiteral("beginnerNotesSearch"));
    search->setPlaceholderText(QStringLiteral("Notlarda ara..."));
    search->setAccessibleName(QStringLiteral("Notlarda ara"));
    QObject::connect(search, &QLineEdit::textChanged, view, [view, notes](const QString& text) {
        showNotesSegments(view, searchNotes(notes, text));
    });

    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(theme::kPadding);
    layout->addWidget(search);
    layout->addWidget(view, 1);
    content->setMinimumSize(500, 300);

    QDialog* dialog = buildCustomDialog(parent, QStringLiteral("beginnerNotesDialog"),
                                        QStringLiteral("Yeni Başlayanlar İçin Notlar"), content,
                                        QStringLiteral("Kapat"), QSize(550, 350));
    dialog->open();
    search->setFocus();
}

} // namespace bw::gui
