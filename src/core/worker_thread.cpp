#include "core/worker_thread.h"

#include <QThread>

namespace bw {

WorkerThread::WorkerThread(const QString& name, std::function<void()> work)
    : thread_(work ? QThread::create(std::move(work)) : new QThread), eventLoop_(!work) {
    thread_->setObjectName(name);
    thread_->start();
}

WorkerThread::~WorkerThread() {
    stop();
}

bool WorkerThread::isRunning() const {
    return thread_->isRunning();
}

void WorkerThread::stop() {
    // Quitting would also end the local event loops that work runs (a
    // network wait), so only an event-loop thread is told to quit.
    if (eventLoop_) {
        thread_->quit();
    }
    thread_->wait();
}

} // namespace bw
