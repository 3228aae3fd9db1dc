#pragma once

class QApplication;

namespace bw::gui {

// Opens a new public chat window.
void showChatWindow(QApplication& app);

} // namespace bw::gui
