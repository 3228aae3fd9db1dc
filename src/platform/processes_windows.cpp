/*
 * Handles processes on Windows. tasklist and taskkill are run by their systemProgram path with no
 * console window. keepCommandLineAsGiven replaces Qt's command-line building with a line it
 * composes itself. That line and the program's full path are captured in a CreateProcess arguments
 * modifier that runs at every start. The process must therefore have its program, arguments and
 * working directory set beforehand.
 */
#include "platform/processes.h"

#include "platform/system_program_windows.h"

#include <QDir>
#include <QProcess>
#include <memory>
#include <string>
#include <windows.h>

namespace bw::platform {

namespace {

// System commands run without a console window of their own.
void hideConsole(QProcess& process) {
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
        // CREATE_NO_WINDOW keeps a console program from opening a console; the show-window flags
        // hide any window it creates anyway.
        args->flags |= CREATE_NO_WINDOW;
        args->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
        args->startupInfo->wShowWindow = SW_HIDE;
    });
}

// One argument as the C runtime's command-line parser reads it back.
QString quoteArgument(const QString& argument) {
    // An argument with no blank, tab or quote goes as it is; an empty one is quoted so that it
    // still counts as an argument.
    if (!argument.isEmpty() && !argument.contains(QLatin1Char(' ')) &&
        !argument.contains(QLatin1Char('\t')) && !argument.contains(QLatin1Char('"'))) {
        return argument;
    }
    QString quoted(QLatin1Char('"'));
    qsizetype backslashes = 0;
    for (const QChar c : argument) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a double quote follows them.
        quoted +=
            QString(c == QLatin1Char('"') ? backslashes * 2 + 1 : backslashes, QLatin1Char('\\'));
        quoted += c;
        backslashes = 0;
    }
    // Trailing backslashes are doubled because the closing quote follows them: "a b\" is written
    // as "a b\\" inside the quotes.
    quoted += QString(backslashes * 2, QLatin1Char('\\'));
    quoted += QLatin1Char('"');
    return quoted;
}

} // namespace

void keepCommandLineAsGiven(QProcess& process) {
    const QString program = process.program();
    QString line = program.contains(QLatin1Char(' '))
                       ? QLatin1Char('"') + program + QLatin1Char('"')
                       : program;
    for (const QString& argument : process.arguments()) {
        line += QLatin1Char(' ') + quoteArgument(argument);
    }
    // Named outright, the program is not looked up through the search path.
    const QString folder = QDir(process.workingDirectory()).absolutePath();
    // The program is resolved against the working directory, so a relative name such as ./x.exe
    // means that folder's file and is passed to CreateProcessW as applicationName.
    const auto application = std::make_shared<const std::wstring>(
        QDir::toNativeSeparators(QDir::cleanPath(QDir(folder).absoluteFilePath(program)))
            .toStdWString());
    // CreateProcessW may write into the command line, so each start gets a
    // fresh copy.
    const auto buffer = std::make_shared<std::wstring>();
    // CreateProcessW reads both pointers during the call, so the strings live in shared_ptr
    // captures kept alive by the modifier.
    process.setCreateProcessArgumentsModifier(
        [application, buffer, line](QProcess::CreateProcessArguments* args) {
            *buffer = line.toStdWString();
            args->applicationName = application->c_str();
            args->arguments = buffer->data();
        });
}

Result<QByteArray> listProcesses() {
    QProcess tasklist;
    tasklist.setProgram(systemProgram(QStringLiteral("tasklist.exe")));
    tasklist.setStandardInputFile(QProcess::nullDevice());
    tasklist.setStandardErrorFile(QProcess::nullDevice());
    hideConsole(tasklist);
    if (auto done = runToEnd(tasklist); !done) {
        return std::unexpected(done.error());
    }
    // The output is returned as tasklist printed it, unparsed.
    return tasklist.readAllStandardOutput();
}

QString listedImageName(const QString& imageName) {
    return imageName;
}

void killProcessesByImageName(const QString& imageName) {
    QProcess taskkill;
    taskkill.setProgram(systemProgram(QStringLiteral("taskkill.exe")));
    taskkill.setArguments({QStringLiteral("/F"), QStringLiteral("/IM"), imageName});
    taskkill.setStandardInputFile(QProcess::nullDevice());
    taskkill.setStandardOutputFile(QProcess::nullDevice());
    taskkill.setStandardErrorFile(QProcess::nullDevice());
    hideConsole(taskkill);
    (void)runToEnd(taskkill);
}

} // namespace bw::platform
