#include "chat_users.h"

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

namespace {

constexpr int kIterations = 210000;
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;

QByteArray pbkdf2(const QByteArray& password, const QByteArray& salt, int iterations) {
    QByteArray out(kHashBytes, '\0');
    PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()),
                      iterations, EVP_sha256(), kHashBytes,
                      reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

} // namespace

QString hashPassword(const QByteArray& password) {
    QByteArray salt(kSaltBytes, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), kSaltBytes);
    return QStringLiteral("pbkdf2-sha256$%1$%2$%3")
        .arg(kIterations)
        .arg(QString::fromLatin1(salt.toBase64()),
             QString::fromLatin1(pbkdf2(password, salt, kIterations).toBase64()));
}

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
    const QByteArray actual = pbkdf2(password, salt, iterations);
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
    if (!info.exists() && !info.isSymLink()) {
        if (missing) {
            *missing = true;
        }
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
    for (const QJsonValue& value : list.toArray()) {
        ++index;
        const QJsonObject object = value.toObject();
        const QJsonValue nickname = object.value(QStringLiteral("nickname"));
        const QJsonValue verified = object.value(QStringLiteral("verified"));
        const QJsonValue password = object.value(QStringLiteral("password"));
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
        QJsonObject object{{QStringLiteral("nickname"), QString::fromUtf8(user.nickname)},
                           {QStringLiteral("verified"), user.verified}};
        if (!user.passwordHash.isEmpty()) {
            object.insert(QStringLiteral("password"), user.passwordHash);
        }
        array.append(object);
    }
    QSaveFile file(fileName_);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error) {
            *error = file.errorString();
        }
        return false;
    }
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
    QStringList args = arguments;
    QString fileName = QStringLiteral("chat-users.json");
    bool verified = false;
    QStringList positional;
    while (!args.isEmpty()) {
        const QString arg = args.takeFirst();
        if (arg == QLatin1String("--chat-users") && !args.isEmpty()) {
            fileName = args.takeFirst();
        } else if (arg == QLatin1String("--verified")) {
            verified = true;
        } else {
            positional.append(arg);
        }
    }
    const auto usage = [] {
        std::fputs("usage: brambleway-server user add NAME [--verified] [--chat-users FILE]\n"
                   "         (reads the password from standard input; an empty line sets none)\n"
                   "       brambleway-server user remove NAME [--chat-users FILE]\n"
                   "       brambleway-server user list [--chat-users FILE]\n",
                   stderr);
        return 2;
    };
    if (positional.isEmpty()) {
        return usage();
    }
    const QString action = positional.takeFirst();
    const ChatUsers store(fileName);
    QString error;
    auto users = store.load(&error);
    if (!users) {
        std::fprintf(stderr, "brambleway-server: cannot read %s: %s\n", qPrintable(fileName),
                     qPrintable(error));
        return 1;
    }
    if (action == QLatin1String("list") && positional.isEmpty()) {
        for (const ChatUser& user : *users) {
            std::printf("%s%s%s\n", user.nickname.constData(), user.verified ? " verified" : "",
                        user.passwordHash.isEmpty() ? "" : " password");
        }
        return 0;
    }
    if (positional.size() != 1) {
        return usage();
    }
    const QByteArray nickname = positional.first().trimmed().toUtf8();
    if (nickname.isEmpty()) {
        return usage();
    }
    users->removeIf([&](const ChatUser& user) { return user.nickname == nickname; });
    if (action == QLatin1String("add")) {
        std::string line;
        std::getline(std::cin, line);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        ChatUser user{nickname, verified, {}};
        if (!line.empty()) {
            user.passwordHash = hashPassword(QByteArray::fromStdString(line));
        }
        users->append(user);
    } else if (action != QLatin1String("remove")) {
        return usage();
    }
    if (!store.save(*users, &error)) {
        std::fprintf(stderr, "brambleway-server: cannot write %s: %s\n", qPrintable(fileName),
                     qPrintable(error));
        return 1;
    }
    return 0;
}
