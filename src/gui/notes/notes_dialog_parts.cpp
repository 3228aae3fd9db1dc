/*
 * Shared parts of the notes dialogs. NotesDialog lays out a content widget above a dismiss button.
 * fetchNotesFor reads the base URL and runs the given fetch function on it, and any failure is
 * reported through showNotesError. Both the error boxes and the dialogs are opened with openOver.
 */
#include "gui/notes/notes_dialog_parts.h"

#include "core/config/config.h"
#include "gui/dialog_over.h"
#include "gui/notes_dialogs.h"
#include "gui/plain_text.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace bw::gui {

void showNotesError(QWidget* parent, const QString& message) {
    auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Hata"), QString(),
                                QMessageBox::NoButton, parent);
    box->setObjectName(QStringLiteral("notesErrorDialog"));
    // The message is set as plain text, so characters such as '<' in a server's error show as
    // typed.
    setPlainText(box, message);
    QPushButton* ok = box->addButton(QStringLiteral("Tamam"), QMessageBox::AcceptRole);
    ok->setObjectName(QStringLiteral("notesErrorOk"));
    box->setDefaultButton(ok);
    openOver(box);
}

NotesDialog::NotesDialog(QWidget* parent, const QString& objectName, const QString& title,
                         const QString& dismissText, QSize size)
    : QDialog(parent) {
    setObjectName(objectName);
    // The dialog deletes itself when closed, so its callers keep no pointer to it.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);

    layout_ = new QVBoxLayout(this);
    auto* dismiss = new QPushButton(dismissText);
    dismiss->setObjectName(objectName + QStringLiteral("Dismiss"));
    // The dismiss button rejects the dialog, which closes it and, with WA_DeleteOnClose, deletes
    // it.
    connect(dismiss, &QPushButton::clicked, this, &QDialog::reject);
    layout_->addWidget(dismiss, 0, Qt::AlignHCenter);

    resize(size);
}

void NotesDialog::setContent(QWidget* content) {
    // Index 0 puts the content above the dismiss button added in the constructor, and stretch 1
    // gives all spare height to the content.
    layout_->insertWidget(0, content, 1);
}

std::optional<QString> fetchNotesFor(const GameFolder& folder, QWidget* parent,
                                     Result<QString> (*fetch)(const QString& baseUrl),
                                     const QString& failurePrefix) {
    // The guard is taken before the fetch, so it can tell that the parent was deleted while the
    // window waited.
    QPointer<QWidget> window(parent);
    const auto baseUrl = readBadConfig(folder, QString::fromLatin1(kReportIni));
    if (!baseUrl) {
        showNotesError(parent,
                       QStringLiteral("yapılandırma okunamadı: ") + baseUrl.error().message);
        return std::nullopt;
    }
    const auto notes = fetch(*baseUrl);
    // A null parent never counts as gone; only a parent that existed and was destroyed ends the
    // call.
    if (parent && !window) {
        return std::nullopt; // the window went away while the fetch ran
    }
    if (!notes) {
        showNotesError(parent, failurePrefix + notes.error().message);
        return std::nullopt;
    }
    return *notes;
}

} // namespace bw::gui
