#include "gui/dialog_over.h"
#include "gui/notes/notes_dialog_parts.h"
#include "gui/notes_dialogs.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

namespace bw::gui {

namespace {

const QString kNotesFile = QStringLiteral("notlarim.txt");
constexpr int kMinimumRows = 15;

// The editor's own line breaks: between paragraphs and, from Shift+Return,
// inside one.
bool holdsEditorLineBreaks(const QString& text) {
    return text.contains(QChar::ParagraphSeparator) || text.contains(QChar::LineSeparator);
}

bool usesWindowsLineEnds(const QByteArray& bytes) {
    const qsizetype crlf = bytes.count("\r\n");
    return crlf > 0 && crlf == bytes.count('\n') && crlf == bytes.count('\r');
}

// Writes the whole text, creating the file (0666 less the umask) or
// truncating it. Gives the platform's error text on failure.
std::optional<QString> writeNotes(const QByteArray& bytes) {
    QFile file(kNotesFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return file.errorString();
    }
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        return file.errorString();
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        return file.errorString();
    }
    return std::nullopt;
}

// Removes the notes file; a missing file is no failure.
std::optional<QString> removeNotes() {
    QFile file(kNotesFile);
    if (file.remove()) {
        return std::nullopt;
    }
    const QFileInfo info(kNotesFile);
    if (!info.exists() && !info.isSymLink()) {
        return std::nullopt;
    }
    return file.errorString();
}

} // namespace

PersonalNotesEditor::PersonalNotesEditor(QWidget* parent)
    : NotesDialog(parent, QStringLiteral("personalNotesDialog"), QStringLiteral("Kişisel Notlarım"),
                  QStringLiteral("Vazgeç"), QSize(450, 400)) {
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

// A file that cannot be read (most often: not there yet) opens empty.
void PersonalNotesEditor::load() {
    QFile file(kNotesFile);
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return;
    }
    const QString text = QString::fromUtf8(bytes);
    editor_->setPlainText(text);
    loadedBytes_ = bytes;
    loadedText_ = editorText();
    // Line breaks of the editor's own kind show as breaks; saved, they become
    // line feeds even when nothing else changed.
    keepLoadedBytes_ = !holdsEditorLineBreaks(text);
    windowsLineEnds_ = usesWindowsLineEnds(bytes);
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
    QString text = editorText();
    QByteArray bytes;
    if (keepLoadedBytes_ && text == loadedText_) {
        bytes = loadedBytes_;
    } else {
        if (windowsLineEnds_) {
            text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
        }
        bytes = text.toUtf8();
    }
    if (const auto error = writeNotes(bytes)) {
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
    if (const auto error = removeNotes()) {
        showNotesError(this, *error);
        return;
    }
    editor_->clear();
    loadedBytes_.clear();
    loadedText_.clear();
    keepLoadedBytes_ = false;
    windowsLineEnds_ = false;
}

// "Notlarım": opens the editor over the window with the file's text.
void showPersonalNotesEditor(QWidget* parent) {
    openOver(new PersonalNotesEditor(parent));
}

} // namespace bw::gui
