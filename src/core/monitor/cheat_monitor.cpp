#include "core/monitor/cheat_monitor.h"

#include <mutex>

namespace bw {

namespace {
std::mutex settingsMutex;
}

CheatMonitor& CheatMonitor::instance() {
    static CheatMonitor monitor;
    return monitor;
}

void CheatMonitor::configure(const QString& endpoint, const QString& authToken) {
    std::lock_guard lock(settingsMutex);
    endpoint_ = endpoint;
    authToken_ = authToken;
}

void CheatMonitor::checkReportService() {}

void CheatMonitor::start() {}

} // namespace bw
