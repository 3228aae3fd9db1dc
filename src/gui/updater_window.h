#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace bw {
struct JobResult;
}

namespace bw::gui {

class AppServices;

// The updater window ("Brambleway Güncelleyici", 700 x 500): the status
// label and progress bar of the file synchronisation, the play button
// (usable once the synchronisation has ended) and the notes and chat
// buttons. Its close request runs the close sequence, which ends every game
// client and quits, whatever dialog is open over it.
class UpdaterWindow : public QWidget {
    Q_OBJECT

  public:
    explicit UpdaterWindow(AppServices& services, QWidget* parent = nullptr);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void play();
    void syncFinished(const JobResult& result);

    AppServices& services_;
    QLabel* status_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* playButton_ = nullptr;
    bool closing_ = false;
};

// Builds and shows the updater window, starts the update task (the file
// synchronisation) and the cheat-tool monitor, and returns at once with the
// window.
UpdaterWindow* StartUpdateGUI(AppServices& services);

// "Oyunu Başlat": hides the launcher window for good and opens the updater
// window (StartUpdateGUI).
void startUpdaterFromLauncher(QWidget* launcherWindow, AppServices& services);

} // namespace bw::gui
