#pragma once

class QApplication;
class QWidget;

namespace bw::gui {

class AppServices;

// Builds and shows the updater window, starts the update task (the file
// synchronisation) and the cheat-tool monitor, and returns at once with the
// window. Closing the window ends every game client and quits.
QWidget* StartUpdateGUI(QApplication& app, AppServices& services);

// "Oyunu Başlat": hides the launcher window for good and opens the updater
// window (StartUpdateGUI).
void startUpdaterFromLauncher(QWidget* launcherWindow, QApplication& app, AppServices& services);

} // namespace bw::gui
