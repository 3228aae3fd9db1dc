#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace bw::server {

// The chat server's registered users: a JSON file that the operator manages
// with "brambleway-server user ...". Passwords are kept only as salted
// PBKDF2-HMAC-SHA256 hashes.
struct ChatUser {
    QByteArray nickname;
    bool verified = false;
    QString passwordHash; // empty: no password needed
};

class ChatUsers {
  public:
    explicit ChatUsers(QString fileName) : fileName_(std::move(fileName)) {}

    // A missing file holds no users (and sets *missing); one that cannot be
    // read, is not a regular file or is not a well-formed users list is an
    // error, with the reason in *error.
    std::optional<QList<ChatUser>> load(QString* error = nullptr, bool* missing = nullptr) const;
    bool save(const QList<ChatUser>& users, QString* error = nullptr) const;

  private:
    QString fileName_;
};

QString hashPassword(const QByteArray& password);
bool verifyPassword(const QByteArray& password, const QString& hash);

// "brambleway-server user add|remove|list ...": returns the exit code.
int runUserCommand(const QStringList& arguments);

} // namespace bw::server
