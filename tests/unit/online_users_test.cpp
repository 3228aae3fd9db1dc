// The online list model against a plain list that follows the rules of the
// receive loop step by step: joins, leaves and whole lists in any order,
// nicknames listed twice included.

#include "core/chat/online_users.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace bw;

TEST(OnlineUsers, FollowsJoinLeaveAndUserListInAnyOrder) {
    OnlineUsers users;
    QList<QByteArray> plain; // what a rebuild after every change would give
    QHash<QByteArray, bool> flags;
    QRandomGenerator random(22);
    for (int step = 0; step < 5000; ++step) {
        const QByteArray nick = "u" + QByteArray::number(random.bounded(40));
        const bool verified = random.bounded(2) == 1;
        switch (random.bounded(step % 1000 == 0 ? 3 : 2)) {
        case 0:
            EXPECT_EQ(users.join(nick, verified), !plain.contains(nick));
            if (!plain.contains(nick)) {
                plain.append(nick);
                flags.insert(nick, verified);
            }
            break;
        case 1:
            users.leave(nick);
            plain.removeAll(nick);
            flags.remove(nick);
            break;
        default: { // a whole list, one nickname twice with the later flag
            QList<UserInfo> list{{"a", false}, {nick, true}, {"a", true}};
            users.replace(list);
            plain = {"a", nick, "a"};
            flags = {{"a", true}, {nick, true}};
            break;
        }
        }
        ASSERT_EQ(users.nicknames(), plain) << "step " << step;
    }
    EXPECT_EQ(users.status(), flags);
    ASSERT_EQ(users.rowCount(), plain.size());
    for (int row = 0; row < plain.size(); ++row) {
        EXPECT_EQ(users.index(row, 0).data().toString(), QString::fromUtf8(plain[row]));
        EXPECT_EQ(users.index(row, 0).data(OnlineUsers::VerifiedRole).toBool(),
                  flags.value(plain[row]));
    }
    EXPECT_TRUE(users.nicknameAt(int(plain.size())).isEmpty());
}
