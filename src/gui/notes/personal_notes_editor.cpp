#include "gui/notes/notes_dialog_parts.h"
#include "gui/notes_dialogs.h"

#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>
#include <memory>

namespace bw::gui {

namespace {

const QString kNotesFile = QStringLiteral("notlarim.txt");
constexpr int kMinimumRows = 15;

// What the editor was opened with. The text widget turns Windows line ends
// (and lone carriage returns) into its own line breaks, so the file's bytes
// are kept: unchanged text is saved as those very bytes, and edited text of a
// file with Windows line ends gets them back.
struct LoadedNotes {
    QByteArray bytes;
    QString shownText;
    bool windowsLineEnds = false;
};

// The editor's text with its line breaks as line feeds, every other
// character (no-break spaces included) as typed.
QString editorText(const QPlainTextEdit* editor) {
    QString text = editor->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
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

void askToDelete(QDialog* dialog, QPlainTextEdit* editor,
                 const std::shared_ptr<LoadedNotes>& loaded) {
    auto* box =
        new QMessageBox(QMessageBox::Question, QStringLiteral("Notları Sil"),
                        QStringLiteral("Tüm notlarınız kalıcı olarak silinecek. Emin misiniz?"),
                        QMessageBox::NoButton, dialog);
    box->setObjectName(QStringLiteral("deleteNotesConfirm"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* yes = box->addButton(QStringLiteral("Evet"), QMessageBox::YesRole);
    yes->setObjectName(QStringLiteral("deleteNotesYes"));
    QPushButton* no = box->addButton(QStringLiteral("Hayır"), QMessageBox::NoRole);
    no->setObjectName(QStringLiteral("deleteNotesNo"));
    box->setDefaultButton(no);
    box->setEscapeButton(no);
    QObject::connect(box, &QMessageBox::finished, editor, [box, yes, dialog, editor, loaded] {
        if (box->clickedButton() != yes) {
            return;
        }
        if (const auto error = removeNotes()) {
            showNotesError(dialog, *error);
            return;
        }
        editor->clear();
        *loaded = LoadedNotes{};
    });
    box->open();
}

} // namespace

// "Notlarım": edits notlarim.txt of the game folder.
void showPersonalNotesEditor(QWidget* parent) {
    auto* editor = new QPlainTextEdit;
    editor->setObjectName(QStringLiteral("personalNotesEdit"));
    editor->setAccessibleName(QStringLiteral("Kişisel notlar"));
    editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    editor->setPlaceholderText(QStringLiteral("Kişisel notlarınızı buraya yazın..."));
    const int frame = 2 * editor->frameWidth() + 2 * int(editor->document()->documentMargin());
    editor->setMinimumHeight(kMinimumRows * editor->fontMetrics().lineSpacing() + frame);

    // A file that cannot be read (most often: not there yet) opens empty.
    auto loaded = std::make_shared<LoadedNotes>();
    QFile file(kNotesFile);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        if (file.error() == QFileDevice::NoError) {
            editor->setPlainText(QString::fromUtf8(bytes));
            loaded->bytes = bytes;
            loaded->shownText = editorText(editor);
            loaded->windowsLineEnds = usesWindowsLineEnds(bytes);
        }
    }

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

    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(editor, 1);
    layout->addLayout(buttons);

    QDialog* dialog = buildCustomDialog(parent, QStringLiteral("personalNotesDialog"),
                                        QStringLiteral("Kişisel Notlarım"), content,
                                        QStringLiteral("Vazgeç"), QSize(450, 400));

    QObject::connect(save, &QPushButton::clicked, dialog, [dialog, editor, loaded] {
        QString text = editorText(editor);
        QByteArray bytes;
        if (text == loaded->shownText) {
            bytes = loaded->bytes;
        } else {
            if (loaded->windowsLineEnds) {
                text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
            }
            bytes = text.toUtf8();
        }
        if (const auto error = writeNotes(bytes)) {
            showNotesError(dialog, *error);
            return;
        }
        dialog->accept();
    });
    QObject::connect(remove, &QPushButton::clicked, dialog,
                     [dialog, editor, loaded] { askToDelete(dialog, editor, loaded); });

    dialog->open();
    editor->setFocus();
}

} // namespace bw::gui
