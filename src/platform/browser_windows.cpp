#include "platform/browser.h"

#include "platform/system_program_windows.h"

#include <QProcess>
#include <windows.h>

namespace bw::platform {

void openInBrowser(const QString& url) {
    // rundll32 hands the address to the shell, which opens the default browser.
    QProcess process;
    process.setProgram(systemProgram(QStringLiteral("rundll32.exe")));
    process.setArguments({QStringLiteral("url.dll,FileProtocolHandler"), url});
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
        args->flags |= CREATE_NO_WINDOW;
        args->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
        args->startupInfo->wShowWindow = SW_HIDE;
    });
    process.startDetached();
}

} // namespace bw::platform
