#include "gui/chat_window.h"

namespace bw::gui {

void showChatWindow(QApplication&) {
    // The chat window does not exist yet.
}

} // namespace bw::gui
