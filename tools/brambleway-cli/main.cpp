// brambleway-cli: the launcher's work without a window, for terminals and
// servers.
//   brambleway-cli sync [DIR]                         bring a game folder up to date
//   brambleway-cli filelist --base-url URL [--delta] DIR  write a file list for a folder
//   brambleway-cli chat --nick NAME [--password-file FILE] [--host HOST:PORT]

#include "commands.h"

#include "command_line.h"

#include "base/log.h"
#include "build_settings.h"
#include "platform/console.h"

#include <QCoreApplication>

int main(int argc, char* argv[]) {
    bw::installLogHandler();
    QCoreApplication app(argc, argv);
    // What this program prints is UTF-8 on every platform.
    const bw::platform::Utf8Console console;
    QCoreApplication::setApplicationName(QStringLiteral("brambleway-cli"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(bw::build::kVersion));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The launcher's work without a window.\n"
                       "\n"
                       "Commands:\n"
                       "  sync [DIR]                   bring the game folder DIR up to date\n"
                       "  filelist --base-url URL DIR  write the file list of a folder\n"
                       "  chat --nick NAME             the public and private chat in a terminal\n"
                       "\n"
                       "\"brambleway-cli COMMAND --help\" describes a command."));
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("sync, filelist or chat."),
                                 QStringLiteral("COMMAND [ARGUMENTS...]"));
    // Everything after the command is the command's own.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    if (const auto exit = bw::tools::parseArguments(parser, QCoreApplication::arguments().mid(1))) {
        return *exit;
    }
    QStringList args = parser.positionalArguments();
    if (args.isEmpty()) {
        return bw::tools::usageError(parser, QStringLiteral("no command given"));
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
    return bw::tools::usageError(parser, QStringLiteral("unknown command '%1'").arg(command));
}
