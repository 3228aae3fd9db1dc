// brambleway-server: the local stand-in for the Brambleway servers, for the
// demo and the tests. One process serves the login server's status probe and
// a folder over HTTP (update files and notes), and runs the chat server.
//   brambleway-server user add|remove|list ...   manages the chat's users

#include "chat_service.h"
#include "chat_users.h"
#include "http_service.h"
#include "login_service.h"
#include "redis_link.h"
#include "server_options.h"

#include "command_line.h"

#include "base/log.h"
#include "build_settings.h"
#include "core/update/file_list.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QUrl>
#include <cstdio>
#include <optional>
#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

using namespace bw::server;

namespace {

// Flushed at once, so that whoever reads the output through a pipe sees the line before the
// process settles into its event loop.
void announce(const char* service, const QHostAddress& host, quint16 port) {
    std::printf("%s listening on %s:%u\n", service, qPrintable(host.toString()), unsigned(port));
    std::fflush(stdout);
}

// Exits with status 1; every caller's setup failure ends the whole process here.
[[noreturn]] void die(const QString& message) {
    std::fprintf(stderr, "brambleway-server: %s\n", qPrintable(message));
    std::exit(1);
}

// A port option's value, or nothing after a usage error has been reported.
std::optional<quint16> portOption(const QCommandLineParser& parser, const QString& name) {
    // toUInt fails on anything but a number; "0" passes and lets the listener pick a free port,
    // while "70000" passes toUInt but is refused by the bound below.
    bool ok = false;
    const uint port = parser.value(name).toUInt(&ok);
    if (!ok || port > 65535) {
        bw::tools::usageError(parser,
                              QStringLiteral("invalid --%1: %2").arg(name, parser.value(name)));
        return std::nullopt;
    }
    return quint16(port);
}

// Lists <root>/update/ in <root>/update/filelist.json, with addresses on this
// server, so that the launcher can synchronise against it. A list that has a
// signature beside it (filelist.json.minisig) is left as it is.
void writeUpdateFileList(const QString& root, const QHostAddress& host, quint16 port) {
    // Without an update folder nothing is generated or written.
    const QString update = QDir(root).filePath(QStringLiteral("update"));
    if (!QDir(update).exists()) {
        return;
    }
    QUrl base;
    base.setScheme(QStringLiteral("http"));
    base.setHost(host.toString());
    base.setPort(port);
    base.setPath(QStringLiteral("/update"));
    const QString listName = QStringLiteral("filelist.json");
    const QString signatureName = listName + QStringLiteral(".minisig");
    // A signed list is the operator's: it is served exactly as signed.
    if (QFileInfo(QDir(update).filePath(signatureName)).isFile() &&
        QFileInfo(QDir(update).filePath(listName)).isFile()) {
        return;
    }
    // The list and its signature are excluded from the listing, so the list never names itself.
    const auto list = bw::generateFileList(update, base.toString(), {listName, signatureName});
    if (!list) {
        die(list.error().message);
    }
    QFile file(QDir(update).filePath(listName));
    // Truncate replaces a list left by an earlier run; a failed open or write ends the process.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bw::writeFileList(*list)) < 0) {
        die(QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString()));
    }
}

// Lets the chat hold as many connections as the system allows this user; a
// server that still runs out pauses accepting until one ends.
void raiseDescriptorLimit() {
#ifdef Q_OS_UNIX
    // Raises only the soft limit, up to the hard one; a failed getrlimit or setrlimit is ignored
    // and the server runs with the limit it has.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
#endif
}

} // namespace

int main(int argc, char* argv[]) {
    bw::installLogHandler();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brambleway-server"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(bw::build::kVersion));
    // The user subcommand is handled before the parser below, so its own arguments are never
    // checked against these options.
    if (argc > 1 && QCoreApplication::arguments().at(1) == QLatin1String("user")) {
        return runUserCommand(QCoreApplication::arguments().mid(2));
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Local Brambleway servers for the demo and the tests.\n"
                       "\n"
                       "\"brambleway-server user add|remove|list\" manages the chat's users "
                       "(see \"brambleway-server user --help\")."));
    parser.addOption({QStringLiteral("root"), QStringLiteral("Folder served over HTTP."),
                      QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("host"), QStringLiteral("Address to listen on."),
                      QStringLiteral("HOST"), QStringLiteral("127.0.0.1")});
    parser.addOption({QStringLiteral("http-port"),
                      QStringLiteral("HTTP port (0 picks a free one)."), QStringLiteral("N"),
                      QStringLiteral("8080")});
    parser.addOption({QStringLiteral("login-port"),
                      QStringLiteral("Login server port (0 picks a free one)."),
                      QStringLiteral("N"), QStringLiteral("15100")});
    parser.addOption({QStringLiteral("chat-port"),
                      QStringLiteral("Chat server port (0 picks a free one)."), QStringLiteral("N"),
                      QStringLiteral("8090")});
    addHttpOptions(parser);
    addChatOptions(parser);
    parser.addOption({QStringLiteral("redis"),
                      QStringLiteral("Runs the chat as one node of several that share this Redis "
                                     "server; without --root only the chat is served."),
                      QStringLiteral("HOST:PORT")});
    parser.addOption({QStringLiteral("redis-prefix"),
                      QStringLiteral("Prefix of the chat's keys and channel in Redis."),
                      QStringLiteral("NAME"), QStringLiteral("brambleway")});
    // A value means parseArguments has already dealt with the arguments and main returns that
    // value as its exit status.
    if (const auto exit = bw::tools::parseArguments(parser, QCoreApplication::arguments().mid(1))) {
        return *exit;
    }
    if (!parser.positionalArguments().isEmpty()) {
        return bw::tools::usageError(
            parser,
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));
    }
    // Without --redis the HTTP root is required; with it, the HTTP and login services are
    // optional.
    const bool clustered = parser.isSet(QStringLiteral("redis"));
    if (!parser.isSet(QStringLiteral("root")) && !clustered) {
        return bw::tools::usageError(parser, QStringLiteral("--root DIR is required"));
    }
    QString redisHost;
    quint16 redisPort = 0;
    if (clustered) {
        const QString value = parser.value(QStringLiteral("redis"));
        // The last colon splits host from port, so "cache.local:6379" gives host "cache.local" and
        // port 6379; with no colon ok stays false and the value is refused.
        const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
        bool ok = false;
        const uint port = colon < 0 ? 0 : value.mid(colon + 1).toUInt(&ok);
        redisHost = value.left(colon);
        if (!ok || port == 0 || port > 65535 || redisHost.isEmpty()) {
            return bw::tools::usageError(
                parser, QStringLiteral("invalid --redis: %1 (HOST:PORT)").arg(value));
        }
        redisPort = quint16(port);
    }
    const QByteArray redisPrefix = parser.value(QStringLiteral("redis-prefix")).toUtf8();
    // The prefix begins each key and the channel name, so an empty one or one with a newline is
    // refused.
    if (redisPrefix.isEmpty() || redisPrefix.contains('\n')) {
        return bw::tools::usageError(parser, QStringLiteral("invalid --redis-prefix"));
    }
    const auto httpPort = portOption(parser, QStringLiteral("http-port"));
    if (!httpPort) {
        return bw::tools::kUsageExit;
    }
    const auto loginPort = portOption(parser, QStringLiteral("login-port"));
    if (!loginPort) {
        return bw::tools::kUsageExit;
    }
    const auto chatPort = portOption(parser, QStringLiteral("chat-port"));
    if (!chatPort) {
        return bw::tools::kUsageExit;
    }
    // Only a literal address parses; a host name gives a null address and a usage error.
    const QHostAddress host(parser.value(QStringLiteral("host")));
    if (host.isNull()) {
        return bw::tools::usageError(
            parser, QStringLiteral("invalid --host: %1").arg(parser.value(QStringLiteral("host"))));
    }
    const QString root = parser.value(QStringLiteral("root"));
    // An empty root means only the chat is served; a given root must already exist.
    if (!root.isEmpty() && !QDir(root).exists()) {
        die(QStringLiteral("root folder does not exist: %1").arg(root));
    }

    QString chatError;
    const auto options = chatOptions(parser, &chatError);
    if (!options) {
        return bw::tools::usageError(parser, chatError);
    }
    QString httpError;
    const auto httpOptions = httpLimits(parser, &httpError);
    if (!httpOptions) {
        return bw::tools::usageError(parser, httpError);
    }
    // Raised before the chat takes any connections, so the larger limit covers all of them.
    raiseDescriptorLimit();
    ChatService chat(*options);
    // The users file is read before any port opens, so a bad file stops the process before
    // anything is announced.
    if (!chat.loadUsers(&chatError)) {
        die(QStringLiteral("cannot use the chat users file %1: %2")
                .arg(options->usersFile, chatError));
    }

    // Listens for the chat and announces the port it got; in a cluster this runs only when the
    // chat emits ready.
    const auto listenForChat = [&] {
        if (!chat.listen(host, *chatPort)) {
            die(QStringLiteral("cannot listen for the chat"));
        }
        announce("chat", host, chat.port());
    };
    if (clustered) {
        QString why;
        // Redis is checked once up front, so an unreachable server fails with a message instead of
        // a node that never becomes ready.
        if (!RedisLink::reachable(redisHost, redisPort, &why)) {
            die(QStringLiteral("cannot reach Redis at %1:%2: %3")
                    .arg(redisHost)
                    .arg(redisPort)
                    .arg(why));
        }
    }
    // Built in every case; without --redis the host is empty and the port 0, and the link is only
    // handed to the chat when clustered.
    RedisLink redis(redisHost, redisPort, redisPrefix + ":chat");
    QObject::connect(&chat, &ChatService::ready, listenForChat);
    // Chat-only node: no HTTP or login service, and the chat listens once it reports ready.
    if (root.isEmpty()) {
        // A chat node only: it takes clients once it knows the others.
        chat.useRedis(&redis, redisPrefix);
        return app.exec();
    }

    HttpService http(root, *httpOptions);
    if (!http.listen(host, *httpPort)) {
        die(QStringLiteral("cannot listen for HTTP"));
    }
    const quint16 httpListening = http.port();
    // Written after listening, so a port of 0 is already replaced by the port actually bound and
    // the list's addresses are reachable.
    writeUpdateFileList(root, host, httpListening);
    announce("http", host, httpListening);

    LoginService login;
    if (!login.listen(host, *loginPort)) {
        die(QStringLiteral("cannot listen for the login probe"));
    }
    announce("login", host, login.port());

    // In a cluster the chat listens after ready; alone, it listens at once.
    if (clustered) {
        chat.useRedis(&redis, redisPrefix);
    } else {
        listenForChat();
    }
    return app.exec();
}
