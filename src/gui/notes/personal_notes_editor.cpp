#include "core/notes/windows1254.h"
#include "core/update/game_path.h"
#include "gui/dialog_over.h"
#include "gui/notes/notes_dialog_parts.h"
#include "gui/notes_dialogs.h"
#include "platform/game_files.h"

#include <QFile>
#include <QHBoxLayout>
#include <QHash>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>

namespace bw::gui {

namespace {

const QString kNotesFile = QStringLiteral("notlarim.txt");
constexpr int kMinimumRows = 15;

// The editor's own line breaks: between paragraphs and, from Shift+Return,
// inside one.
bool holdsEditorLineBreaks(const QString& text) {
    return text.contains(QChar::ParagraphSeparator) || text.contains(QChar::LineSeparator);
}

// The line ends of `text` in order, one per line break: "\r\n", "\n" or "\r".
QStringList lineEnds(const QString& text) {
    QStringList ends;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\r')) {
            const bool pair = i + 1 < text.size() && text[i + 1] == QLatin1Char('\n');
            ends << (pair ? QStringLiteral("\r\n") : QStringLiteral("\r"));
            i += pair ? 1 : 0;
        } else if (text[i] == QLatin1Char('\n')) {
            ends << QStringLiteral("\n");
        }
    }
    return ends;
}

// The file's most common line end ("\n" when it has none).
QString usualLineEnd(const QStringList& ends) {
    QString usual = QStringLiteral("\n");
    qsizetype most = 0;
    for (const QString& end :
         {QStringLiteral("\r\n"), QStringLiteral("\n"), QStringLiteral("\r")}) {
        if (ends.count(end) > most) {
            most = ends.count(end);
            usual = end;
        }
    }
    return usual;
}

// Where each text stands among `lines[from, to)`, in order.
QHash<QString, QList<qsizetype>> positions(const QStringList& lines, qsizetype from, qsizetype to) {
    QHash<QString, QList<qsizetype>> at;
    for (qsizetype i = from; i < to; ++i) {
        at[lines[i]].append(i);
    }
    return at;
}

// `text` (lines split by "\n") with the file's own line ends: every line the
// player did not touch keeps its end, an edited line takes the end of the
// line it stands in for, and a new line the file's most common end.
QString withLineEnds(const QString& text, const QStringList& loaded, const QStringList& ends) {
    const QStringList lines = text.split(QLatin1Char('\n'));
    const qsizetype n = lines.size(), m = loaded.size();
    // Lines that stayed at the start and at the end are matched at once.
    qsizetype prefix = 0;
    while (prefix < std::min(n, m) && lines[prefix] == loaded[prefix]) {
        ++prefix;
    }
    qsizetype suffix = 0;
    while (suffix < std::min(n, m) - prefix && lines[n - 1 - suffix] == loaded[m - 1 - suffix]) {
        ++suffix;
    }
    // Between them, each line is looked for in the loaded lines, in order.
    const auto loadedAt = positions(loaded, prefix, m - suffix);
    const auto linesAt = positions(lines, prefix, n - suffix);
    const QString usual = usualLineEnd(ends);
    const auto endOf = [&](qsizetype loadedLine) {
        return loadedLine < ends.size() ? ends[loadedLine] : usual;
    };
    // Whether `line` stands again among the edited lines after line k.
    const auto comesLater = [&linesAt](const QString& line, qsizetype k) {
        const QList<qsizetype> at = linesAt.value(line);
        return !at.isEmpty() && at.last() > k;
    };
    QString out;
    qsizetype next = prefix; // the first loaded line not yet matched
    for (qsizetype k = 0; k < n; ++k) {
        out += lines[k];
        if (k == n - 1) {
            break;
        }
        const QList<qsizetype> same = loadedAt.value(lines[k]);
        const auto found = std::lower_bound(same.begin(), same.end(), next);
        if (k < prefix) {
            out += endOf(k);
        } else if (k >= n - suffix) {
            out += endOf(k - n + m);
        } else if (found != same.end()) {
            out += endOf(*found);
            next = *found + 1;
        } else if (next < m - suffix && !comesLater(loaded[next], k)) {
            out += endOf(next++); // edited in place
        } else {
            out += usual; // a new line
        }
    }
    return out;
}

// Writes the whole text in one step, through the game folder's one way in
// (0666 less the umask). Gives the cause on failure.
std::optional<QString> writeNotes(const GameFolder& folder, const QByteArray& bytes) {
    const QString error =
        platform::writeGameFile(folder, kNotesFile, kNotesFile + kPartialSuffix, bytes);
    return error.isEmpty() ? std::nullopt : std::optional<QString>(error);
}

// Removes the notes file (not a folder in its place); a missing file is no
// failure.
std::optional<QString> removeNotes(const GameFolder& folder) {
    const QString error = platform::removeGameFile(folder, kNotesFile);
    return error.isEmpty() ? std::nullopt : std::optional<QString>(error);
}

} // namespace

PersonalNotesEditor::PersonalNotesEditor(GameFolder folder, QWidget* parent)
    : NotesDialog(parent, QStringLiteral("personalNotesDialog"), QStringLiteral("Kişisel Notlarım"),
                  QStringLiteral("Vazgeç"), QSize(450, 400)),
      folder_(std::move(folder)) {
    editor_ = new QPlainTextEdit;
    editor_->setObjectName(QStringLiteral("personalNotesEdit"));
    editor_->setAccessibleName(QStringLiteral("Kişisel notlar"));
    editor_->setLineWrapMode(QPlainTextEdit::NoWrap);
    editor_->setPlaceholderText(QStringLiteral("Kişisel notlarınızı buraya yazın..."));
    const int frame = 2 * editor_->frameWidth() + 2 * int(editor_->document()->documentMargin());
    editor_->setMinimumHeight(kMinimumRows * editor_->fontMetrics().lineSpacing() + frame);
    load();

    auto* remove = new QPushButton(QStringLiteral("Sil"));
    remove->setObjectName(QStringLiteral("deleteNotesButton"));
    remove->setAutoDefault(false); // Return never starts a delete
    auto* save = new QPushButton(QStringLiteral("Kaydet"));
    save->setObjectName(QStringLiteral("saveNotesButton"));
    save->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(remove);
    buttons->addWidget(save);
    connect(save, &QPushButton::clicked, this, &PersonalNotesEditor::save);
    connect(remove, &QPushButton::clicked, this, &PersonalNotesEditor::askToDelete);

    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(editor_, 1);
    layout->addLayout(buttons);
    setContent(content);
}

void PersonalNotesEditor::showEvent(QShowEvent* event) {
    NotesDialog::showEvent(event);
    editor_->setFocus();
}

// A file that cannot be read (most often: not there yet) opens empty. One
// that is not UTF-8 is read as Windows-1254 (older Notepad's "ANSI" on a
// Turkish system).
void PersonalNotesEditor::load() {
    QFile file;
    if (!platform::openGameFile(folder_, kNotesFile, platform::GameFileMode::Read, file)
             .isEmpty()) {
        return;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return;
    }
    const QString text = bytes.isValidUtf8() ? QString::fromUtf8(bytes) : decodeWindows1254(bytes);
    editor_->setPlainText(text);
    loadedBytes_ = bytes;
    loadedText_ = editorText();
    loadedLines_ = loadedText_.split(QLatin1Char('\n'));
    loadedEnds_ = lineEnds(text);
    // Line breaks of the editor's own kind show as breaks; saved, they become
    // line feeds even when nothing else changed.
    keepLoadedBytes_ = !holdsEditorLineBreaks(text);
    if (loadedEnds_.size() != loadedLines_.size() - 1) {
        loadedEnds_.clear();
    }
}

// The editor's text with every line break the player sees as a line feed,
// every other character (no-break spaces included) as typed.
QString PersonalNotesEditor::editorText() const {
    QString text = editor_->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

// "Kaydet": writes the text and closes; on failure the editor stays open.
void PersonalNotesEditor::save() {
    const QString text = editorText();
    const QByteArray bytes = keepLoadedBytes_ && text == loadedText_
                                 ? loadedBytes_
                                 : withLineEnds(text, loadedLines_, loadedEnds_).toUtf8();
    if (const auto error = writeNotes(folder_, bytes)) {
        showNotesError(this, *error);
        return;
    }
    accept();
}

// "Sil": asks first, without blocking the GUI thread.
void PersonalNotesEditor::askToDelete() {
    auto* box =
        new QMessageBox(QMessageBox::Question, QStringLiteral("Notları Sil"),
                        QStringLiteral("Tüm notlarınız kalıcı olarak silinecek. Emin misiniz?"),
                        QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("deleteNotesConfirm"));
    QPushButton* yes = box->addButton(QStringLiteral("Evet"), QMessageBox::YesRole);
    yes->setObjectName(QStringLiteral("deleteNotesYes"));
    QPushButton* no = box->addButton(QStringLiteral("Hayır"), QMessageBox::NoRole);
    no->setObjectName(QStringLiteral("deleteNotesNo"));
    box->setDefaultButton(no);
    box->setEscapeButton(no);
    connect(box, &QMessageBox::finished, this, [this, box, yes] {
        if (box->clickedButton() == yes) {
            removeConfirmed();
        }
    });
    openOver(box);
}

void PersonalNotesEditor::removeConfirmed() {
    if (const auto error = removeNotes(folder_)) {
        showNotesError(this, *error);
        return;
    }
    editor_->clear();
    loadedBytes_.clear();
    loadedText_.clear();
    loadedLines_.clear();
    loadedEnds_.clear();
    keepLoadedBytes_ = false;
}

// "Notlarım": opens the editor over the window with the file's text.
void showPersonalNotesEditor(const GameFolder& folder, QWidget* parent) {
    openOver(new PersonalNotesEditor(folder, parent));
}

} // namespace bw::gui
