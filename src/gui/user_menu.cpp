#include "gui/user_menu.h"

#include "core/chat/chat_session.h"
#include "gui/chat_lines.h"
#include "gui/private_chat_window.h"

#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <mutex>

namespace bw::gui {

void blockAction(const QByteArray& nickname) {
    chatState().blockUser(nickname);
    addSystemMessage(QStringLiteral("'%1' engellendi. Bu kullanıcıdan artık mesaj almayacaksınız.")
                         .arg(QString::fromUtf8(nickname)));
    announceBlock(nickname, true);
}

void unblockAction(const QByteArray& nickname) {
    chatState().unblockUser(nickname);
    addSystemMessage(
        QStringLiteral("'%1' kullanıcısının engeli kaldırıldı.").arg(QString::fromUtf8(nickname)));
    announceBlock(nickname, false);
}

void showUserMenu(QApplication& a, QWidget* window, QListWidget* userList, const OnlineUsers& users,
                  int index) {
    QByteArray selectedNick;
    {
        ChatState& state = chatState();
        std::lock_guard lock(state.userStatusMutex);
        if (index < 0 || index >= users.userListData.size()) {
            return;
        }
        selectedNick = users.userListData.at(index);
    }
    if (selectedNick != chatState().userNickname()) {
        auto* popUpMenu = new QMenu(window);
        popUpMenu->setObjectName(QStringLiteral("userMenu"));
        popUpMenu->setAttribute(Qt::WA_DeleteOnClose);
        QAction* pmItem = popUpMenu->addAction(QStringLiteral("Özel Mesaj Gönder"));
        pmItem->setObjectName(QStringLiteral("pmItem"));
        QObject::connect(pmItem, &QAction::triggered, &a,
                         [&a, selectedNick] { showPrivateChatWindow(a, selectedNick); });
        const bool blocked = chatState().isUserBlocked(selectedNick);
        QAction* blockItem = popUpMenu->addAction(blocked ? QStringLiteral("Engeli Kaldır")
                                                          : QStringLiteral("Engelle"));
        blockItem->setObjectName(QStringLiteral("blockItem"));
        QObject::connect(blockItem, &QAction::triggered, &a, [blocked, selectedNick] {
            if (blocked) {
                unblockAction(selectedNick);
            } else {
                blockAction(selectedNick);
            }
        });
        const QPoint centerPos(window->width() / 2, window->height() / 2);
        popUpMenu->popup(window->mapToGlobal(centerPos));
    }
    userList->clearSelection();
}

} // namespace bw::gui
