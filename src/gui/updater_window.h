#pragma once

class QApplication;
class QWidget;

namespace bw::gui {

// "Oyunu Başlat": hides the launcher window for good and opens the updater
// window (StartUpdateGUI).
void startUpdaterFromLauncher(QWidget* launcherWindow, QApplication& app);

} // namespace bw::gui
