/*
 * Keeps the online list as rows with rising keys, plus a hash from each nickname to its row keys
 * and a hash of verified flags. Each change is reported to attached views through the model's
 * begin/end calls. join and replace add rows through appendRow, and leave finds rows again by key.
 */
#include "core/chat/online_users.h"

#include <algorithm>

namespace bw {

int OnlineUsers::rowCount(const QModelIndex& parent) const {
    // The list is flat: only the invisible root has children.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant OnlineUsers::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size()) {
        return {};
    }
    const QByteArray& nickname = rows_.at(index.row()).nickname;
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromUtf8(nickname);
    case VerifiedRole:
        // A nickname with no flag reads as not verified.
        return status_.value(nickname, false);
    default:
        return {};
    }
}

QByteArray OnlineUsers::nicknameAt(int row) const {
    return row >= 0 && row < rows_.size() ? rows_.at(row).nickname : QByteArray();
}

QList<QByteArray> OnlineUsers::nicknames() const {
    QList<QByteArray> out;
    out.reserve(rows_.size());
    for (const Row& row : rows_) {
        out << row.nickname;
    }
    return out;
}

void OnlineUsers::appendRow(const QByteArray& nickname) {
    // nextKey_ is never reset, not even by replace, so keys keep rising down rows_; the
    // lower_bound in leave relies on that order.
    const quint64 key = nextKey_++;
    rows_.append({nickname, key});
    keys_[nickname].append(key);
}

bool OnlineUsers::join(const QByteArray& nickname, bool verified) {
    if (keys_.contains(nickname)) {
        return false;
    }
    const int row = int(rows_.size());
    // Views must be told before the row exists, and endInsertRows comes only after both hashes are
    // updated.
    beginInsertRows({}, row, row);
    appendRow(nickname);
    status_.insert(nickname, verified);
    endInsertRows();
    return true;
}

void OnlineUsers::leave(const QByteArray& nickname) {
    // take returns an empty list for an unknown nickname, so leaving twice does nothing.
    const QList<quint64> keys = keys_.take(nickname);
    status_.remove(nickname);
    // The last row first, so the rows found earlier keep their places.
    for (auto key = keys.crbegin(); key != keys.crend(); ++key) {
        // Example: with rows keyed 0, 2 and 5, searching for key 5 gives row 2.
        const auto at = std::lower_bound(rows_.cbegin(), rows_.cend(), *key,
                                         [](const Row& row, quint64 k) { return row.key < k; });
        const int row = int(at - rows_.cbegin());
        beginRemoveRows({}, row, row);
        rows_.removeAt(row);
        endRemoveRows();
    }
}

void OnlineUsers::replace(const QList<UserInfo>& list) {
    beginResetModel();
    rows_.clear();
    keys_.clear();
    status_.clear();
    for (const UserInfo& entry : list) {
        appendRow(entry.Nickname);
        // A repeated nickname overwrites its flag here, so the later entry's flag wins.
        status_.insert(entry.Nickname, entry.IsVerified);
    }
    endResetModel();
}

} // namespace bw
