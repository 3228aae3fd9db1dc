#include "gui/notes/notes_dialog_parts.h"

#include "core/config/config.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace bw::gui {

void showNotesError(QWidget* parent, const QString& message) {
    auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Hata"), message,
                                QMessageBox::NoButton, parent);
    box->setObjectName(QStringLiteral("notesErrorDialog"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* ok = box->addButton(QStringLiteral("Tamam"), QMessageBox::AcceptRole);
    ok->setObjectName(QStringLiteral("notesErrorOk"));
    box->setDefaultButton(ok);
    box->open();
}

QDialog* buildCustomDialog(QWidget* parent, const QString& objectName, const QString& title,
                           QWidget* content, const QString& dismissText, QSize size) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(objectName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);

    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(content, 1);
    auto* dismiss = new QPushButton(dismissText);
    dismiss->setObjectName(objectName + QStringLiteral("Dismiss"));
    QObject::connect(dismiss, &QPushButton::clicked, dialog, &QDialog::reject);
    layout->addWidget(dismiss, 0, Qt::AlignHCenter);

    dialog->resize(size);
    return dialog;
}

std::optional<QString> fetchNotesFor(QWidget* parent,
                                     Result<QString> (*fetch)(const QString& baseUrl),
                                     const QString& failurePrefix) {
    QPointer<QWidget> window(parent);
    const auto baseUrl = readBadConfig(QString::fromLatin1(kReportIni));
    if (!baseUrl) {
        showNotesError(parent,
                       QStringLiteral("yapılandırma okunamadı: ") + baseUrl.error().message);
        return std::nullopt;
    }
    const auto notes = fetch(*baseUrl);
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
