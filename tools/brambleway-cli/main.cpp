// brambleway-cli: the launcher's work without a window, for terminals and
// servers.
//   brambleway-cli sync [DIR]                         bring a game folder up to date
//   brambleway-cli filelist --base-url URL DIR        write a file list for a folder
//   brambleway-cli chat --nick NAME [--password-file FILE] [--host HOST:PORT]

#include "commands.h"

#include "platform/console.h"

#include <QCoreApplication>
#include <cstdio>

namespace {

int usage() {
    std::fputs("usage: brambleway-cli sync [DIR]\n"
               "       brambleway-cli filelist --base-url URL DIR\n"
               "       brambleway-cli chat --nick NAME [--password-file FILE] [--host HOST:PORT]\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // What this program prints is UTF-8 on every platform.
    const bw::platform::Utf8Console console;
    QCoreApplication::setApplicationName(QStringLiteral("brambleway-cli"));
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty()) {
        return usage();
    }
    const QString command = args.takeFirst();
    if (command == QLatin1String("sync")) {
        return runSync(args);
    }
    if (command == QLatin1String("filelist")) {
        return runFileList(args);
    }
    if (command == QLatin1String("chat")) {
        return runChat(args);
    }
    return usage();
}
