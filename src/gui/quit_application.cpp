#include "gui/quit_application.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace bw::gui {

void quitApplication() {
    // exit() rather than quit(): quit() first asks every window to close,
    // and a window that intercepts its close request would cancel it.
    auto* app = QCoreApplication::instance();
    if (!app) {
        return;
    }
    if (QThread::currentThread() == app->thread()) {
        QCoreApplication::exit(0);
        return;
    }
    QMetaObject::invokeMethod(
        app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

} // namespace bw::gui
