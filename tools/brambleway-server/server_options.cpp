/*
 * Turns the numeric limits of the chat service and the HTTP service into command-line options and
 * reads them back into their structs. Each struct has a table of Limit entries, each pairing an
 * option name, help text and allowed range with a getter and setter on one member. addLimits
 * registers every entry with the struct's default as the option's default, and readLimits parses
 * and range-checks every value into a struct. The add functions must run on a parser before the
 * matching read functions, because the read side asks the parser for options by the same names.
 */
#include "server_options.h"

#include <climits>
#include <functional>
#include <type_traits>
#include <vector>

namespace bw::server {

namespace {

using Options = ChatService::Options;
using HttpLimits = HttpService::Limits;

// One numeric option of a struct of limits.
template <typename Struct> struct Limit {
    const char* name;
    const char* description;
    // Inclusive bounds; a value outside them is refused with the option's name and the text given.
    qint64 minimum;
    qint64 maximum;
    // The getter reads the member for the default shown in help; the setter writes a value that
    // has already passed the range check.
    std::function<qint64(const Struct&)> get;
    std::function<void(Struct&, qint64)> set;
};

template <typename Struct, typename T>
Limit<Struct> limit(const char* name, const char* description, qint64 minimum, T Struct::*member) {
    // int members are capped at INT_MAX so the cast in the setter cannot wrap; any other member
    // type is capped at 2^40 (1099511627776).
    const qint64 maximum = std::is_same_v<T, int> ? qint64(INT_MAX) : qint64(1) << 40;
    return {name,
            description,
            minimum,
            maximum,
            [member](const Struct& o) { return qint64(o.*member); },
            [member](Struct& o, qint64 value) { o.*member = T(value); }};
}

template <typename Struct>
void addLimits(QCommandLineParser& parser, const std::vector<Limit<Struct>>& table) {
    // A default-constructed struct supplies each option's default, so the help text shows the same
    // value the service would use unset.
    const Struct defaults;
    for (const Limit<Struct>& l : table) {
        parser.addOption({QString::fromLatin1(l.name), QString::fromLatin1(l.description),
                          QStringLiteral("N"), QString::number(l.get(defaults))});
    }
}

template <typename Struct>
bool readLimits(const QCommandLineParser& parser, const std::vector<Limit<Struct>>& table,
                Struct& values, QString* error) {
    for (const Limit<Struct>& l : table) {
        const QString name = QString::fromLatin1(l.name);
        bool ok = false;
        // Every option has a default, so an option left off the command line reads as its default
        // string and passes like any given value.
        const qint64 value = parser.value(name).toLongLong(&ok);
        // "abc" fails the parse; "--chat-history -1" parses but falls below the minimum of 0; both
        // make the whole read fail.
        if (!ok || value < l.minimum || value > l.maximum) {
            *error = QStringLiteral("invalid --%1: %2").arg(name, parser.value(name));
            return false;
        }
        // Values are written one by one; on an error the struct may hold some new values, but
        // callers then return nullopt and drop it.
        l.set(values, value);
    }
    return true;
}

const std::vector<Limit<HttpLimits>>& httpTable() {
    // Built once on first call as a function-local static and reused; the order of entries is the
    // order the options appear in help.
    static const std::vector<Limit<HttpLimits>> table{
        limit("http-max-per-address", "HTTP connections from one address.", 1,
              &HttpLimits::maxPerAddress),
        limit("http-head-timeout", "Time for an HTTP request's head, in ms.", 100,
              &HttpLimits::headTimeoutMs),
        limit("http-idle-timeout",
              "Time an HTTP connection may wait for the next request, or not take its answer, "
              "in ms.",
              100, &HttpLimits::idleTimeoutMs),
        limit("http-max-head", "Largest HTTP request head, in bytes.", 1024,
              &HttpLimits::maxHeadBytes),
        limit("http-max-pipelined", "HTTP requests waiting on one connection.", 1,
              &HttpLimits::maxPipelined),
    };
    return table;
}

const std::vector<Limit<Options>>& chatTable() {
    // Each minimum here is the smallest value the service is given; for example, chat-read-chunk
    // cannot go below 4096 bytes.
    static const std::vector<Limit<Options>> table{
        limit("chat-max-text", "Largest text of a chat message, in bytes.", 1,
              &Options::maxTextBytes),
        limit("chat-max-image", "Largest picture of a chat message (Base64), in bytes.", 1024,
              &Options::maxImageBytes),
        limit("chat-history", "Public messages kept as history.", 0, &Options::historyCount),
        limit("chat-history-bytes", "Bytes of text kept as history.", 0, &Options::historyBytes),
        limit("chat-max-unsent",
              "Unsent output after which a client that does not read is dropped, in bytes "
              "(0: twice the largest message).",
              0, &Options::maxUnsent),
        limit("chat-max-blocks", "Nicknames one user may block.", 0, &Options::maxBlocks),
        limit("chat-nick-bytes", "Longest nickname, in bytes.", 1, &Options::maxNicknameBytes),
        limit("chat-nick-chars", "Longest nickname, in characters.", 1,
              &Options::maxNicknameCharacters),
        limit("chat-rate", "Messages a client may send per second.", 1,
              &Options::messagesPerSecond),
        limit("chat-burst", "Messages a client may send at once.", 1, &Options::messageBurst),
        limit("chat-byte-rate", "Bytes a client may send per second.", 1, &Options::bytesPerSecond),
        limit("chat-flood", "Messages refused in a row before the client is dropped.", 0,
              &Options::floodLimit),
        limit("chat-read-chunk", "Bytes read from one client per turn.", 4096, &Options::readChunk),
        limit("chat-handshake-timeout", "Time for the WebSocket handshake, in ms.", 100,
              &Options::handshakeTimeoutMs),
        limit("chat-login-timeout", "Time from the handshake to the login, in ms.", 100,
              &Options::loginTimeoutMs),
        limit("chat-max-per-address", "Connections from one address.", 1,
              &Options::maxConnectionsPerAddress),
        limit("chat-password-workers", "Threads that check passwords.", 1,
              &Options::passwordWorkers),
        limit("chat-password-queue", "Password checks waiting at most.", 1,
              &Options::maxPendingPasswordChecks),
        limit("chat-lock-after", "Wrong passwords (per name or address) before a lock.", 1,
              &Options::passwordLockFailures),
        limit("chat-lock-seconds", "How long such a lock lasts, in seconds.", 1,
              &Options::passwordLockSeconds),
    };
    return table;
}

} // namespace

void addChatOptions(QCommandLineParser& parser) {
    parser.addOption({QStringLiteral("chat-users"),
                      QStringLiteral("The chat's users file (see \"user add\"); when given, it "
                                     "must exist."),
                      QStringLiteral("FILE"), Options().usersFile});
    // Must run before chatOptions on the same parser; an option left unregistered would read as an
    // empty string and fail the number check.
    addLimits(parser, chatTable());
}

void addHttpOptions(QCommandLineParser& parser) {
    addLimits(parser, httpTable());
}

std::optional<ChatService::Options> chatOptions(const QCommandLineParser& parser, QString* error) {
    Options options;
    options.usersFile = parser.value(QStringLiteral("chat-users"));
    // isSet is true only when the option appears on the command line, so the built-in default path
    // may be missing while a path given explicitly must exist.
    options.usersFileRequired = parser.isSet(QStringLiteral("chat-users"));
    // The users file is read before the limits; a bad limit then discards both and returns
    // nullopt.
    if (!readLimits(parser, chatTable(), options, error)) {
        return std::nullopt;
    }
    return options;
}

std::optional<HttpService::Limits> httpLimits(const QCommandLineParser& parser, QString* error) {
    HttpLimits limits;
    if (!readLimits(parser, httpTable(), limits, error)) {
        return std::nullopt;
    }
    return limits;
}

} // namespace bw::server
