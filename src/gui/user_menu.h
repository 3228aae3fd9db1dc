#pragma once

class QAbstractItemView;

namespace bw {
class ChatClient;
}

namespace bw::gui {

class PublicChatWindow;
class PrivateChatWindows;

// The user menu: run when row index of userList is selected. Shows, over
// the centre of window, "Özel Mesaj Gönder" and "Engelle" or "Engeli
// Kaldır" (as the block list says now) for the nickname of that row of the
// window's online list; no menu for the own nickname. Clears the selection.
void showUserMenu(PublicChatWindow* window, QAbstractItemView* userList, ChatClient& chat,
                  PrivateChatWindows& privateWindows, int index);

} // namespace bw::gui
