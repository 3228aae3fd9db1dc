/*
 * Shows the beginner notes with a live search. showBeginnerNotesViewer fetches the text through
 * fetchNotesFor and opens a BeginnerNotesViewer. The viewer keeps the full text in notes_ and
 * draws it through showNotesSegments. Each edit of the search field passes the whole text to
 * searchNotes and draws the segments that come back, with the highlighted ones in bold.
 */
#include "core/notes/notes_fetch.h"
#include "core/notes/notes_search.h"
#include "gui/dialog_over.h"
#include "gui/notes/beginner_notes_view.h"
#include "gui/notes/notes_dialog_parts.h"
#include "gui/notes_dialogs.h"
#include "gui/theme.h"

#include <QLineEdit>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

namespace bw::gui {

// The formats are built on every call, so a change of theme colours shows at the next search.
void showNotesSegments(QTextEdit* view, const QList<NotesSegment>& segments) {
    QTextCharFormat plain;
    plain.setForeground(theme::color(QStringLiteral("foreground")));
    plain.setFontWeight(QFont::Normal);
    QTextCharFormat highlight;
    highlight.setForeground(theme::color(QStringLiteral("primary")));
    highlight.setFontWeight(QFont::Bold);

    QTextDocument* document = view->document();
    // The document is cleared and rebuilt inside one edit block, so each search replaces the view
    // as a single change.
    document->clear();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    // Neighbouring plain segments go in as one piece. A line feed starts a
    // new row; the document would also break rows at a carriage return, which
    // would show an empty row after every line with Windows line ends.
    QString run;
    // Writes the collected plain text as one insertion and empties the buffer; an empty buffer
    // inserts nothing, so two highlights in a row add no empty run.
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
        // Each highlighted segment goes in by itself, with its carriage returns stripped as in
        // flush.
        cursor.insertText(segment.text.toString().remove(QLatin1Char('\r')), highlight);
    }
    flush();
    cursor.endEditBlock();
    // Scrolls back to the top, so a new result is not shown at the scroll position of the old one.
    view->verticalScrollBar()->setValue(0);
}

BeginnerNotesViewer::BeginnerNotesViewer(const QString& notes, QWidget* parent)
    : NotesDialog(parent, QStringLiteral("beginnerNotesDialog"),
                  QStringLiteral("Yeni Başlayanlar İçin Notlar"), QStringLiteral("Kapat"),
                  QSize(550, 350)),
      notes_(notes) {
    view_ = new QTextBrowser;
    view_->setObjectName(QStringLiteral("beginnerNotesView"));
    view_->setAccessibleName(QStringLiteral("Yeni başlayan notları"));
    // Undo is off because the document is rebuilt on every search, and its history would only
    // grow.
    view_->setUndoRedoEnabled(false);
    // A clicked link does not replace the document's content.
    view_->setOpenLinks(false);
    view_->setLineWrapMode(QTextEdit::WidgetWidth);
    // A long word with no break point still wraps, because the horizontal scroll bar is switched
    // off.
    view_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QFont font = view_->font();
    font.setPointSize(theme::kTextSize);
    view_->document()->setDefaultFont(font);
    // The initial view goes through the same path as a search: the whole text as one plain
    // segment.
    showNotesSegments(view_, {NotesSegment{notes_, false}});

    searchField_ = new QLineEdit;
    searchField_->setObjectName(QStringLiteral("beginnerNotesSearch"));
    searchField_->setPlaceholderText(QStringLiteral("Notlarda ara..."));
    searchField_->setAccessibleName(QStringLiteral("Notlarda ara"));
    connect(searchField_, &QLineEdit::textChanged, this, &BeginnerNotesViewer::search);

    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(theme::kPadding);
    layout->addWidget(searchField_);
    layout->addWidget(view_, 1);
    content->setMinimumSize(500, 300);
    setContent(content);
}

void BeginnerNotesViewer::showEvent(QShowEvent* event) {
    NotesDialog::showEvent(event);
    // The focus moves only after the base class has shown the dialog, so typing goes straight into
    // the search field.
    searchField_->setFocus();
}

// The search handler: every change recomputes the view from the whole notes.
void BeginnerNotesViewer::search(const QString& text) {
    showNotesSegments(view_, searchNotes(notes_, text));
}

// "Yeni Başlayan Notları": fetches the beginner notes (the window waits,
// still repainting), then shows them with the search field.
void showBeginnerNotesViewer(const GameFolder& folder, QWidget* parent) {
    const auto notes = fetchNotesFor(folder, parent, fetchOynanisNotes,
                                     QStringLiteral("oynanış notları sunucudan alınamadı: "));
    // An empty result means an error was already shown or the window went away during the fetch.
    if (!notes) {
        return;
    }
    openOver(new BeginnerNotesViewer(*notes, parent));
}

} // namespace bw::gui
