#pragma once

#include "core/chat/chat_state.h"

#include <QByteArray>

class QApplication;
class QListWidget;
class QWidget;

namespace bw::gui {

// The user menu: run when row index of userList is selected. Shows, over
// the centre of window, "Özel Mesaj Gönder" and "Engelle" or "Engeli
// Kaldır" (as the block list says now) for the nickname of that row of
// userListData; no menu for the own nickname. Clears the selection.
void showUserMenu(QApplication& a, QWidget* window, QListWidget* userList, const OnlineUsers& users,
                  int index);

// Block and unblock: the local block list, a system line in the public
// history and, when connected, "block" or "unblock" to the server.
void blockAction(const QByteArray& nickname);
void unblockAction(const QByteArray& nickname);

} // namespace bw::gui
