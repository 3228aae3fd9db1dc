#pragma once

#include <QMetaObject>
#include <QObject>

namespace bw::gui {

// Hands a call to the GUI thread. Calls keep the order in which they were
// made; a call whose context object is gone by then is dropped, so a task
// that outlives its window never writes into freed memory.
template <typename Fn> void runOnGui(QObject* context, Fn&& fn) {
    QMetaObject::invokeMethod(context, std::forward<Fn>(fn), Qt::QueuedConnection);
}

} // namespace bw::gui
