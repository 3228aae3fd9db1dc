/*
 * Hashes and checks passwords in the "pbkdf2-sha256$iterations$salt$hash" form, reads and writes
 * the users file as a JSON object holding a "users" list, and runs the "user" command that manages
 * that file. The command always loads the whole list, changes it in memory and writes it back. A
 * salted hash made by hashPassword is what load accepts in a user's "password" field and what
 * verifyPassword later checks a login against.
 */
#include "chat_users.h"

#include "command_line.h"

#include <QCommandLineParser>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStringList>
#include <cstdio>
#include <iostream>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <string>

namespace bw::server {

namespace {

// Used only for new hashes; verifyPassword takes the count from the stored string, so hashes made
// with another count still verify.
constexpr int kIterations = 210000;
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;

// Derives kHashBytes (32) bytes from password and salt with PBKDF2-HMAC-SHA256; sizes are narrowed
// to int for the OpenSSL call.
QByteArray pbkdf2(const QByteArray& password, const QByteArray& salt, int iterations) {
    QByteArray out(kHashBytes, '\0');
    PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()),
                      iterations, EVP_sha256(), kHashBytes,
                      reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

} // namespace

// A fresh random salt per call, so hashing one password twice gives two different strings that
// both verify.
QString hashPassword(const QByteArray& password) {
    QByteArray salt(kSaltBytes, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), kSaltBytes);
    // Salt and hash are Base64 inside the '$'-separated fields, e.g. "pbkdf2-sha256$210000$<24
    // chars>$<44 chars>" for 16 and 32 bytes.
    return QStringLiteral("pbkdf2-sha256$%1$%2$%3")
        .arg(kIterations)
        .arg(QString::fromLatin1(salt.toBase64()),
             QString::fromLatin1(pbkdf2(password, salt, kIterations).toBase64()));
}

// Any string not in that four-field form, or with an iteration count that is not a positive
// integer, never matches.
bool verifyPassword(const QByteArray& password, const QString& hash) {
    const QStringList parts = hash.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != QLatin1String("pbkdf2-sha256")) {
        return false;
    }
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    if (!ok || iterations < 1) {
        return false;
    }
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts[3].toLatin1());
    // Re-derives with the stored salt and count so the result is comparable byte for byte with the
    // stored hash.
    const QByteArray actual = pbkdf2(password, salt, iterations);
    // The length check comes first because CRYPTO_memcmp compares a fixed count of bytes;
    // CRYPTO_memcmp's running time does not depend on where the bytes differ.
    return expected.size() == actual.size() &&
           CRYPTO_memcmp(expected.constData(), actual.constData(), size_t(actual.size())) == 0;
}

std::optional<QList<ChatUser>> ChatUsers::load(QString* error, bool* missing) const {
    const auto fail = [error](const QString& why) -> std::optional<QList<ChatUser>> {
        if (error) {
            *error = why;
        }
        return std::nullopt;
    };
    if (missing) {
        *missing = false;
    }
    const QFileInfo info(fileName_);
    // A dangling symlink is not treated as missing: it goes on to the isFile check and fails
    // there.
    if (!info.exists() && !info.isSymLink()) {
        if (missing) {
            *missing = true;
        }
        // A missing file is an empty list, not an error, so "user add" can create the file and a
        // server can start without one.
        return QList<ChatUser>{};
    }
    if (!info.isFile()) {
        return fail(QStringLiteral("not a regular file"));
    }
    QFile file(fileName_);
    if (!file.open(QIODevice::ReadOnly)) {
        return fail(file.errorString());
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        return fail(QStringLiteral("not valid JSON: %1 at byte %2")
                        .arg(parseError.errorString())
                        .arg(parseError.offset));
    }
    const QJsonValue list = document.object().value(QStringLiteral("users"));
    if (!document.isObject() || !list.isArray()) {
        return fail(QStringLiteral("no \"users\" list"));
    }
    QList<ChatUser> users;
    int index = 0;
    // index counts from 1, so the error names the user as a person would count them in the list.
    for (const QJsonValue& value : list.toArray()) {
        ++index;
        const QJsonObject object = value.toObject();
        const QJsonValue nickname = object.value(QStringLiteral("nickname"));
        const QJsonValue verified = object.value(QStringLiteral("verified"));
        const QJsonValue password = object.value(QStringLiteral("password"));
        // A user needs a non-empty string nickname; "verified" may be absent or a bool, and
        // "password" absent or a string with the pbkdf2-sha256 prefix. Absent fields become false
        // and an empty hash (no password).
        if (!value.isObject() || !nickname.isString() || nickname.toString().isEmpty() ||
            !(verified.isUndefined() || verified.isBool()) ||
            !(password.isUndefined() ||
              (password.isString() && password.toString().startsWith("pbkdf2-sha256$")))) {
            return fail(QStringLiteral("user %1 is malformed").arg(index));
        }
        users.append(
            ChatUser{nickname.toString().toUtf8(), verified.toBool(), password.toString()});
    }
    return users;
}

bool ChatUsers::save(const QList<ChatUser>& users, QString* error) const {
    QJsonArray array;
    for (const ChatUser& user : users) {
        // "verified" is always written; "password" only when a hash is set, matching what load
        // treats as no password.
        QJsonObject object{{QStringLiteral("nickname"), QString::fromUtf8(user.nickname)},
                           {QStringLiteral("verified"), user.verified}};
        if (!user.passwordHash.isEmpty()) {
            object.insert(QStringLiteral("password"), user.passwordHash);
        }
        array.append(object);
    }
    // QSaveFile writes to a temporary file and replaces fileName_ only on commit, so a failed
    // write leaves the old users file as it was.
    QSaveFile file(fileName_);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error) {
            *error = file.errorString();
        }
        return false;
    }
    // Owner-only read and write, since the file holds password hashes.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("users"), array}}).toJson());
    if (!file.commit()) {
        if (error) {
            *error = file.errorString();
        }
        return false;
    }
    return true;
}

int runUserCommand(const QStringList& arguments) {
    const QString command = QStringLiteral("user");
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Manages the chat's users file.\n"
        "\n"
        "  add NAME [--verified]  add or replace NAME; the password is read from standard\n"
        "                         input (an empty line sets none)\n"
        "  remove NAME            remove NAME\n"
        "  list                   list the users"));
    const QCommandLineOption usersOption(QStringLiteral("chat-users"),
                                         QStringLiteral("The chat's users file."),
                                         QStringLiteral("FILE"), QStringLiteral("chat-users.json"));
    const QCommandLineOption verifiedOption(QStringLiteral("verified"),
                                            QStringLiteral("Mark the user as verified (add)."));
    parser.addOptions({usersOption, verifiedOption});
    parser.addPositionalArgument(QStringLiteral("action"), QStringLiteral("add, remove or list."),
                                 QStringLiteral("add|remove|list [NAME]"));
    // parseArguments gives an exit code when it has already finished the run (help, version or a
    // parse error); otherwise the action is checked below.
    if (const auto exit = bw::tools::parseArguments(parser, arguments, command)) {
        return *exit;
    }
    const auto usage = [&](const QString& message) {
        return bw::tools::usageError(parser, message, command);
    };
    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) {
        return usage(QStringLiteral("no action given"));
    }
    const QString action = positional.takeFirst();
    const bool list = action == QLatin1String("list");
    if (!list && action != QLatin1String("add") && action != QLatin1String("remove")) {
        return usage(QStringLiteral("unknown action '%1'").arg(action));
    }
    // list takes no NAME; add and remove take exactly one.
    if (positional.size() != (list ? 0 : 1)) {
        return usage(list ? QStringLiteral("list takes no NAME")
                          : QStringLiteral("one NAME is required"));
    }
    // The name is trimmed, so " alice " and "alice" are the same user.
    const QByteArray nickname = list ? QByteArray() : positional.first().trimmed().toUtf8();
    if (!list && nickname.isEmpty()) {
        return usage(QStringLiteral("NAME is empty"));
    }
    const QString fileName = parser.value(usersOption);
    const bool verified = parser.isSet(verifiedOption);

    const ChatUsers store(fileName);
    QString error;
    // A missing file loads as an empty list, so add works on a new file; a malformed file stops
    // the command before anything is written.
    auto users = store.load(&error);
    if (!users) {
        std::fprintf(stderr, "brambleway-server: cannot read %s: %s\n", qPrintable(fileName),
                     qPrintable(error));
        return 1;
    }
    if (list) {
        for (const ChatUser& user : *users) {
            // Prints one line per user, e.g. "alice verified password", leaving out the words that
            // do not apply.
            std::printf("%s%s%s\n", user.nickname.constData(), user.verified ? " verified" : "",
                        user.passwordHash.isEmpty() ? "" : " password");
        }
        return 0;
    }
    // Removing first makes add replace an existing entry of the same name instead of adding a
    // second; remove of an absent name still rewrites the file and succeeds.
    users->removeIf([&](const ChatUser& user) { return user.nickname == nickname; });
    if (action == QLatin1String("add")) {
        std::string line;
        // Only the first line of standard input is read as the password.
        std::getline(std::cin, line);
        // Drops a trailing carriage return so a password piped with CRLF line ends hashes the same
        // as one typed on its own line.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        ChatUser user{nickname, verified, {}};
        if (!line.empty()) {
            user.passwordHash = hashPassword(QByteArray::fromStdString(line));
        }
        users->append(user);
    }
    if (!store.save(*users, &error)) {
        std::fprintf(stderr, "brambleway-server: cannot write %s: %s\n", qPrintable(fileName),
                     qPrintable(error));
        return 1;
    }
    return 0;
}

} // namespace bw::server
