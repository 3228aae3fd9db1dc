#pragma once

#include "base/game_folder.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

class QThread;

namespace bw {

// One run of the file synchronisation (updateFiles) of a game folder on a
// worker thread that the job owns. Progress, status texts and the end come
// back as signals on the job's own thread, in the order the run made them.
// Deleting the job cancels a run that is still going and waits for the
// worker to stop.
class SyncJob : public QObject {
    Q_OBJECT

  public:
    explicit SyncJob(GameFolder folder, QObject* parent = nullptr);
    ~SyncJob() override;

    // Starts the run; a job runs once.
    void start();
    bool isRunning() const;

  public slots:
    // Asks the run to stop at the next opportunity; it then finishes with
    // the cancellation as its failure.
    void cancel();

  signals:
    // A value from 0 to 1; repeated values of the same thousandth are left
    // out.
    void progressChanged(double value);
    void statusChanged(const QString& text);
    // The run has ended: ok, or the failure's message as updateFiles gives it.
    void finished(bool ok, const QString& failure);

  private:
    const GameFolder folder_;
    std::atomic<bool> cancelled_{false};
    std::unique_ptr<QThread> worker_;
};

} // namespace bw
