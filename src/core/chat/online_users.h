#pragma once

#include "core/chat/chat_message.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>

namespace bw {

// The online list (userListData with each user's verified flag, userStatus)
// as a model for list views. A join appends one row and a leave removes the
// rows of one nickname, each reported to the views as that insertion or
// removal; only a "user_list" replaces the whole. Rows are found through a
// hash from nickname to row keys and a binary search over the keys, which
// grow down the list: a join or leave never scans or rebuilds the list.
class OnlineUsers : public QAbstractListModel {
    Q_OBJECT

  public:
    // data(): the nickname as text (Qt::DisplayRole) and its flag.
    static constexpr int VerifiedRole = Qt::UserRole;

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The nickname of a row; empty when row is out of range.
    QByteArray nicknameAt(int row) const;
    // The nicknames in display order.
    QList<QByteArray> nicknames() const;
    // Whether each listed user is verified.
    const QHash<QByteArray, bool>& status() const { return status_; }

    // "join": appends nickname with its flag unless it is listed already (then
    // it keeps its place and its flag). True when a row was added.
    bool join(const QByteArray& nickname, bool verified);
    // "leave": removes every row of nickname, and its flag.
    void leave(const QByteArray& nickname);
    // "user_list": the list replaced, in its order; a nickname given twice is
    // listed twice and keeps the later flag.
    void replace(const QList<UserInfo>& list);

  private:
    struct Row {
        QByteArray nickname;
        quint64 key; // ascending down the list
    };
    void appendRow(const QByteArray& nickname);

    QList<Row> rows_;
    QHash<QByteArray, QList<quint64>> keys_; // nickname to the keys of its rows
    QHash<QByteArray, bool> status_;
    quint64 nextKey_ = 0;
};

} // namespace bw
