#pragma once

class QApplication;
class QLabel;
class QThread;
class QWidget;

namespace bw {
class ChatClient;
}

namespace bw::gui {

class AppServices;

// Builds the launcher window ("Brambleway Launcher", 700 x 500) with its
// background, the centred column of buttons, the status row and the bottom
// row. Widgets carry stable object names for tests.
QWidget* buildLauncherWindow(QApplication& app, AppServices& services);

// Starts the start-up task beside the GUI thread: reads launcher.ini and
// report.ini, publishes the chat server host and probes the login server,
// writing the outcome into the status label. Returns the task's thread.
QThread* startStartupTask(QLabel* statusLabel, QWidget* window, ChatClient& chat);

// Builds and shows the launcher window, starts the start-up task and runs the
// event loop until the application quits.
int StartGUI(QApplication& app);

} // namespace bw::gui
