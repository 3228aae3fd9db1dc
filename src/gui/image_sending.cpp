/*
 * Turns a drop or a file-dialog choice into at most one picture send through the given
 * ImageSender.
 */
#include "gui/image_sending.h"

#include "core/chat/image_messages.h"

#include <QFileDialog>

namespace bw::gui {

void handleImageDrop(const QList<QUrl>& dropped, const ImageSender& send) {
    QStringList paths;
    for (const QUrl& url : dropped) {
        paths << url.toLocalFile(); // a non-local item gives an empty path, never accepted
    }
    // imageDropPath picks at most one of the local paths; when it gives none, nothing is sent.
    if (const auto path = imageDropPath(paths)) {
        send(*path);
    }
}

void openImagePicker(QWidget* window, const ImageSender& send) {
    auto* picker = new QFileDialog(window);
    picker->setObjectName(QStringLiteral("imagePicker"));
    picker->setFileMode(QFileDialog::ExistingFile);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(picker, &QFileDialog::fileSelected, picker, [send](const QString& path) {
        // An empty selection is never sent.
        if (!path.isEmpty()) {
            send(path);
        }
    });
    picker->open();
}

} // namespace bw::gui
