#include "core/application.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace bw {

void quitApplication() {
    // exit() rather than quit(): quit() first asks every window to close,
    // and a window that intercepts its close request would cancel it.
    if (auto* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    }
}

} // namespace bw
