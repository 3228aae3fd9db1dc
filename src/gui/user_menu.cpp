/*
 * Builds the pop-up menu for a selected user-list row. It offers a private-message action wired to
 * the private window registry and a block or unblock action wired to the public window.
 */
#include "gui/user_menu.h"

#include "core/chat/chat_client.h"
#include "gui/chat_window.h"
#include "gui/private_chat_window.h"

#include <QAbstractItemView>
#include <QMenu>
#include <QPointer>

namespace bw::gui {

void showUserMenu(PublicChatWindow* window, QAbstractItemView* userList, ChatClient& chat,
                  PrivateChatWindows& privateWindows, int index) {
    const QByteArray selectedNick = window->userAt(index);
    // A row with no nickname returns at once and leaves the selection as it is.
    if (selectedNick.isEmpty()) {
        return;
    }
    if (selectedNick != chat.userNickname()) {
        auto* popUpMenu = new QMenu(window);
        popUpMenu->setObjectName(QStringLiteral("userMenu"));
        // Each call builds a fresh menu, parented to the window and deleted when it closes.
        popUpMenu->setAttribute(Qt::WA_DeleteOnClose);
        QAction* pmItem = popUpMenu->addAction(QStringLiteral("Özel Mesaj Gönder"));
        pmItem->setObjectName(QStringLiteral("pmItem"));
        // The nickname is captured by value and the registry by reference. With the registry as
        // context, the connection goes away with it.
        QObject::connect(pmItem, &QAction::triggered, &privateWindows,
                         [&privateWindows, selectedNick] {
                             privateWindows.showPrivateChatWindow(selectedNick);
                         });
        // The block state is read once, when the menu is built, and fixes both the action's label
        // and what it does.
        const bool blocked = chat.isUserBlocked(selectedNick);
        QAction* blockItem = popUpMenu->addAction(blocked ? QStringLiteral("Engeli Kaldır")
                                                          : QStringLiteral("Engelle"));
        blockItem->setObjectName(QStringLiteral("blockItem"));
        QObject::connect(blockItem, &QAction::triggered, window, [window, blocked, selectedNick] {
            if (blocked) {
                window->unblockAction(selectedNick);
            } else {
                window->blockAction(selectedNick);
            }
        });
        const QPoint centerPos(window->width() / 2, window->height() / 2);
        popUpMenu->popup(window->mapToGlobal(centerPos));
    }
    // The selection is also cleared when the own nickname was chosen.
    userList->clearSelection();
}

} // namespace bw::gui
