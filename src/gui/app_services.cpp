#include "gui/app_services.h"

#include "core/chat/chat_server_host.h"

namespace bw::gui {

AppServices::AppServices(QObject* parent) : QObject(parent), startupTask_(cheatMonitor_) {
    // The chat reads the host that the start-up task found in report.ini.
    connect(&startupTask_, &StartupTask::chatServerHostRead, this,
            [](const QString& host) { setChatServerHost(host); });
}

AppServices::~AppServices() = default;

} // namespace bw::gui
