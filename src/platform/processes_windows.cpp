#include "platform/processes.h"

#include <QProcess>
#include <windows.h>

namespace bw::platform {

namespace {

// System commands run without a console window of their own.
void hideConsole(QProcess& process) {
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
        args->flags |= CREATE_NO_WINDOW;
        args->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
        args->startupInfo->wShowWindow = SW_HIDE;
    });
}

} // namespace

Result<QByteArray> listProcesses() {
    QProcess tasklist;
    tasklist.setProgram(QStringLiteral("tasklist"));
    tasklist.setStandardInputFile(QProcess::nullDevice());
    tasklist.setStandardErrorFile(QProcess::nullDevice());
    hideConsole(tasklist);
    if (auto done = runToEnd(tasklist); !done) {
        return std::unexpected(done.error());
    }
    return tasklist.readAllStandardOutput();
}

QString listedImageName(const QString& imageName) {
    return imageName;
}

void killProcessesByImageName(const QString& imageName) {
    QProcess taskkill;
    taskkill.setProgram(QStringLiteral("taskkill"));
    taskkill.setArguments({QStringLiteral("/F"), QStringLiteral("/IM"), imageName});
    taskkill.setStandardInputFile(QProcess::nullDevice());
    taskkill.setStandardOutputFile(QProcess::nullDevice());
    taskkill.setStandardErrorFile(QProcess::nullDevice());
    hideConsole(taskkill);
    (void)runToEnd(taskkill);
}

} // namespace bw::platform
