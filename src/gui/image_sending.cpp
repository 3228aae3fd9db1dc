#include "gui/image_sending.h"

#include "core/chat/image_messages.h"

#include <QFileDialog>
#include <thread>

namespace bw::gui {

namespace {

void sendInBackground(const ImageSender& send, const QString& path) {
    std::thread([send, path] { send(path); }).detach();
}

} // namespace

void handleImageDrop(const QList<QUrl>& dropped, const ImageSender& send) {
    QStringList paths;
    for (const QUrl& url : dropped) {
        paths << url.toLocalFile(); // a non-local item gives an empty path, never accepted
    }
    if (const auto path = imageDropPath(paths)) {
        sendInBackground(send, *path);
    }
}

void openImagePicker(QWidget* window, const ImageSender& send) {
    auto* picker = new QFileDialog(window);
    picker->setObjectName(QStringLiteral("imagePicker"));
    picker->setFileMode(QFileDialog::ExistingFile);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(picker, &QFileDialog::fileSelected, picker, [send](const QString& path) {
        if (!path.isEmpty()) {
            sendInBackground(send, path);
        }
    });
    picker->open();
}

} // namespace bw::gui
