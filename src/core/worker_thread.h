#pragma once

#include <QString>
#include <functional>
#include <memory>

class QThread;

namespace bw {

// A named thread that belongs to one object and ends with it: either one
// piece of work that runs to its end, or an event loop that objects moved to
// thread() live on until stop().
class WorkerThread {
  public:
    // Starts the thread: it runs `work` once, or an event loop without it.
    explicit WorkerThread(const QString& name, std::function<void()> work = {});
    // stop()
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    QThread* thread() const { return thread_.get(); }
    bool isRunning() const;
    // Ends the event loop, when the thread runs one, and waits for the thread
    // to end. Work is waited for, never interrupted: whoever asked for it
    // cancels it first.
    void stop();

  private:
    std::unique_ptr<QThread> thread_;
    bool eventLoop_;
};

} // namespace bw
