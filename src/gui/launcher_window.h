#pragma once

#include <QWidget>

class QApplication;
class QLabel;

namespace bw::gui {

class AppServices;

// The launcher window ("Brambleway Launcher", 700 x 500): the background,
// the centred column of buttons with the server status row, and the bottom
// row. It shows the start-up task's outcome in the server status label.
// Widgets carry stable object names for tests.
class LauncherWindow : public QWidget {
    Q_OBJECT

  public:
    explicit LauncherWindow(AppServices& services, QWidget* parent = nullptr);

  private:
    void applyState(const char* text, const QColor& color);
    void startGame();

    AppServices& services_;
    QLabel* statusLabel_ = nullptr;
};

// Takes the working directory as the game folder, removes the files an
// earlier update left aside there, sets the application icon (the folder's
// launcher.ico), creates the application's services, builds and shows the
// launcher window, starts the start-up task and runs the event loop until
// the application quits.
int StartGUI(QApplication& app);

} // namespace bw::gui
