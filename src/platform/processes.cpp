/*
 * Runs a QProcess to its end while the caller's event loop keeps serving events other than user
 * input. A start failure, an abnormal end or a non-zero exit code each become a failed Result
 * whose text names the program.
 */
#include "platform/processes.h"

#include <QEventLoop>
#include <QProcess>

namespace bw::platform {

Result<void> runToEnd(QProcess& process) {
    // Read before starting, for use in the failure texts.
    const QString program = process.program();
    QEventLoop loop;
    // Connected before start, so the finish cannot come before the loop is listening.
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    process.start();
    if (!process.waitForStarted(-1)) {
        return fail(QStringLiteral("%1 çalıştırılamadı: %2").arg(program, process.errorString()));
    }
    // The loop runs only while the command is still running; otherwise nothing would ever call
    // quit.
    if (process.state() != QProcess::NotRunning) {
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // The loop also ends when the application is asked to quit; the command
    // is still waited for.
    if (process.state() != QProcess::NotRunning) {
        process.waitForFinished(-1);
    }
    if (process.exitStatus() != QProcess::NormalExit) {
        return fail(QStringLiteral("%1 beklenmedik biçimde sonlandı").arg(program));
    }
    if (process.exitCode() != 0) {
        return fail(QStringLiteral("%1 başarısız oldu: çıkış kodu %2")
                        .arg(program)
                        .arg(process.exitCode()));
    }
    return {};
}

} // namespace bw::platform
