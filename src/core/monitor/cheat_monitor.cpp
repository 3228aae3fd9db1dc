/*
 * Keeps the report-service endpoint and token, and configure writes both together under the mutex.
 */
#include "core/monitor/cheat_monitor.h"

namespace bw {

void CheatMonitor::configure(const QString& endpoint, const QString& authToken) {
    std::lock_guard lock(mutex_);
    endpoint_ = endpoint;
    authToken_ = authToken;
}

void CheatMonitor::checkReportService() {}

void CheatMonitor::start() {}

} // namespace bw
