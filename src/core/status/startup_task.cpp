#include "core/status/startup_task.h"

#include "base/log.h"
#include "core/application.h"
#include "core/config/config.h"
#include "core/monitor/cheat_monitor.h"
#include "core/status/server_status.h"

#include <QMetaObject>
#include <QThread>
#include <QTimer>

namespace bw {

StartupTask::StartupTask(GameFolder folder, CheatMonitor& monitor, QObject* parent)
    : QObject(parent), folder_(std::move(folder)), monitor_(monitor) {}

StartupTask::~StartupTask() {
    if (worker_) {
        worker_->wait();
    }
}

void StartupTask::start() {
    if (worker_) {
        return;
    }
    worker_.reset(QThread::create([this] { run(); }));
    worker_->setObjectName(QStringLiteral("StartupTask"));
    worker_->start();
}

template <typename Fn> void StartupTask::post(Fn&& fn) {
    QMetaObject::invokeMethod(this, std::forward<Fn>(fn), Qt::QueuedConnection);
}

// On the worker thread.
void StartupTask::run() {
    const auto address = readServerConfig(folder_, QString::fromLatin1(kLauncherIni));
    if (!address) {
        const QString message = address.error().message;
        post([this, message] {
            emit configError(message);
            emit done();
        });
        printLine(message);
        return;
    }

    const auto report = ReadReportConfig(folder_, QString::fromLatin1(kReportIni));
    if (!report) {
        const QString message = QStringLiteral("Report config okunamadı: %1\nLauncher kapatılıyor.")
                                    .arg(report.error().message);
        post([this, message] {
            emit reportConfigFailed(message);
            // The popup's own buttons aside, the launcher then quits.
            QTimer::singleShot(kReportFailureQuitMs, this, [] { quitApplication(); });
            emit done();
        });
        return;
    }

    post([this, host = report->chatServerHost] { emit chatServerHostRead(host); });
    monitor_.configure(report->endpoint, report->authToken);
    monitor_.checkReportService();

    const bool open = checkServerStatus(address->host, address->port);
    post([this, open] {
        emit serverStatusKnown(open);
        emit done();
    });
}

} // namespace bw
