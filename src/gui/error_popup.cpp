/*
 * Builds and opens the wide error dialog, which has a quit button and a separate unlabelled
 * dismiss button.
 */
#include "gui/error_popup.h"

#include "gui/plain_text.h"
#include "gui/quit_application.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace bw::gui {

void showWideErrorPopup(QWidget* parent, const QString& message) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("wideErrorPopup"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Hata"));
    dialog->resize(500, 200);

    auto* layout = new QVBoxLayout(dialog);
    auto* text = new QLabel;
    setPlainText(text, message);
    text->setObjectName(QStringLiteral("wideErrorMessage"));
    text->setWordWrap(true);
    layout->addWidget(text);

    auto* quit = new QPushButton(QStringLiteral("Kapat"));
    quit->setObjectName(QStringLiteral("wideErrorQuit"));
    // Kapat does not just close the dialog; it calls quitApplication.
    QObject::connect(quit, &QPushButton::clicked, [] { quitApplication(); });
    layout->addWidget(quit);

    // The dialog's own dismiss button carries no text and only closes it.
    auto* dismiss = new QPushButton;
    dismiss->setObjectName(QStringLiteral("wideErrorDismiss"));
    dismiss->setAccessibleName(QStringLiteral("Pencereyi kapat"));
    QObject::connect(dismiss, &QPushButton::clicked, dialog, &QDialog::reject);
    // Dismissing rejects the dialog, so with WA_DeleteOnClose it is closed and deleted while the
    // application keeps running.
    layout->addWidget(dismiss, 0, Qt::AlignRight);

    // open makes the dialog window-modal and returns at once.
    dialog->open();
}

} // namespace bw::gui
