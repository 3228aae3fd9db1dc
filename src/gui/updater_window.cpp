#include "gui/updater_window.h"

#include "core/game/game_clients.h"
#include "core/monitor/cheat_monitor.h"
#include "core/progress_sink.h"
#include "core/update/update_files.h"
#include "gui/app_services.h"
#include "gui/background_image.h"
#include "gui/chat_window.h"
#include "gui/gui_thread.h"
#include "gui/notes_dialogs.h"
#include "gui/theme.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <atomic>
#include <functional>
#include <memory>

namespace bw::gui {

namespace {

// The progress bar counts in thousandths so that it can show fractions of 1.
constexpr int kProgressSteps = 1000;

// The file synchronisation reports here from the update task; every change
// is handed to the GUI thread in the order made.
class WindowProgressSink : public ProgressSink {
  public:
    WindowProgressSink(QWidget* window, QProgressBar* bar, QLabel* label)
        : window_(window), bar_(bar), label_(label) {}

    void setProgress(double value) override {
        const int steps = qRound(qBound(0.0, value, 1.0) * kProgressSteps);
        post([bar = bar_, steps] {
            if (bar) {
                bar->setValue(steps);
            }
        });
    }
    void setStatus(const QString& text) override {
        post([label = label_, text] {
            if (label) {
                label->setText(text);
            }
        });
    }

    template <typename Fn> void post(Fn&& fn) {
        if (QWidget* window = window_.data()) {
            runOnGui(window, std::forward<Fn>(fn));
        }
    }

  private:
    QPointer<QWidget> window_;
    QPointer<QProgressBar> bar_;
    QPointer<QLabel> label_;
};

// Runs a handler in place of closing the watched window.
class CloseInterceptor : public QObject {
  public:
    CloseInterceptor(QWidget* window, std::function<void()> onClose)
        : QObject(window), onClose_(std::move(onClose)) {
        window->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parent() && event->type() == QEvent::Close) {
            event->ignore();
            onClose_();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> onClose_;
};

QPushButton* button(const QString& text, const char* objectName) {
    auto* b = new QPushButton(text);
    b->setObjectName(QString::fromLatin1(objectName));
    return b;
}

// The update task: the file synchronisation, then the outcome in the status
// label and the play button enabled either way.
QThread* startUpdateTask(QWidget* window, QLabel* status, QProgressBar* progress, QPushButton* play,
                         std::shared_ptr<std::atomic<bool>> cancelled) {
    auto sink = std::make_shared<WindowProgressSink>(window, progress, status);
    QPointer<QLabel> label(status);
    QPointer<QPushButton> playButton(play);
    QThread* task = QThread::create([sink, label, playButton, cancelled] {
        const auto synced = updateFiles(*sink, cancelled.get());
        const QString text =
            synced ? QStringLiteral("Güncel! Oyuna hazırsın.") : synced.error().message;
        sink->post([label, playButton, text] {
            if (label) {
                label->setText(text);
            }
            if (playButton) {
                playButton->setEnabled(true);
            }
        });
    });
    QObject::connect(task, &QThread::finished, task, &QObject::deleteLater);
    task->start();
    return task;
}

void play(QWidget* window, QLabel* status) {
    const PlayOutcome outcome = playGame();
    switch (outcome.kind) {
    case PlayOutcome::Started:
        break;
    case PlayOutcome::Failed:
        status->setText(outcome.message);
        break;
    case PlayOutcome::LimitReached: {
        auto* box = new QMessageBox(
            QMessageBox::Information, QStringLiteral("Uyarı"),
            QStringLiteral("Maksimum oyun sayısına (4) ulaşıldı.\nYeni oyun başlatılamaz."),
            QMessageBox::Ok, window);
        box->setObjectName(QStringLiteral("gameLimitDialog"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        break;
    }
    }
}

} // namespace

QWidget* StartUpdateGUI(QApplication& app, AppServices& services) {
    auto* window = new QWidget;
    window->setObjectName(QStringLiteral("updaterWindow"));
    window->setWindowTitle(QStringLiteral("Brambleway Güncelleyici"));
    window->resize(700, 500);

    auto* heading = new QLabel(QStringLiteral("Brambleway Güncelleyici"));
    heading->setObjectName(QStringLiteral("updaterHeading"));
    QFont headingFont = heading->font();
    headingFont.setPointSize(24);
    headingFont.setBold(true);
    heading->setFont(headingFont);
    heading->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    // Red 0, green 120, blue 150 at alpha 155, alpha-premultiplied.
    theme::setTextColor(heading, QColor::fromRgba(qUnpremultiply(qRgba(0, 120, 150, 155))));

    auto* status = new QLabel(QStringLiteral("Dosyalar kontrol ediliyor..."));
    status->setObjectName(QStringLiteral("updaterStatusLabel"));

    auto* progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("updaterProgressBar"));
    progress->setAccessibleName(QStringLiteral("İlerleme"));
    progress->setRange(0, kProgressSteps);
    progress->setValue(0);
    progress->setTextVisible(true);
    progress->setFormat(QStringLiteral("%p%"));

    auto* playButton = button(QStringLiteral("Oyna"), "playButton");
    playButton->setIcon(theme::icon(QStringLiteral("mediaPlay")));
    QObject::connect(playButton, &QPushButton::clicked, window,
                     [window, status] { play(window, status); });
    playButton->setEnabled(false);

    auto* myNotes = button(QStringLiteral("Notlarım"), "myNotesButton");
    auto* updateNotes = button(QStringLiteral("Güncelleme Notları"), "updateNotesButton");
    auto* beginnerNotes = button(QStringLiteral("Yeni Başlayan Notları"), "beginnerNotesButton");
    auto* chat = button(QStringLiteral("Sohbet"), "chatButton");
    QObject::connect(myNotes, &QPushButton::clicked, window,
                     [window] { showPersonalNotesEditor(window); });
    QObject::connect(updateNotes, &QPushButton::clicked, window,
                     [window] { showUpdateNotesDialog(window); });
    QObject::connect(beginnerNotes, &QPushButton::clicked, window,
                     [window] { showBeginnerNotesViewer(window); });
    QObject::connect(chat, &QPushButton::clicked, window,
                     [&services] { showChatWindow(services); });

    auto* row = new QHBoxLayout;
    row->setSpacing(theme::kPadding);
    row->addStretch(1);
    for (QPushButton* b : {myNotes, updateNotes, beginnerNotes, chat}) {
        row->addWidget(b);
    }
    row->addStretch(1);

    auto* column = new QWidget;
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(theme::kPadding);
    columnLayout->addWidget(heading);
    columnLayout->addWidget(status);
    columnLayout->addWidget(progress);
    columnLayout->addWidget(playButton);
    columnLayout->addLayout(row);

    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->addWidget(column, 0, Qt::AlignCenter);

    auto* windowLayout = new QVBoxLayout(window);
    windowLayout->setContentsMargins(0, 0, 0, 0);
    windowLayout->addWidget(overBackground(QStringLiteral("main.png"), content));

    // Closing ends every game client and the application; a synchronisation
    // still running is told to stop and not waited for.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto closing = std::make_shared<bool>(false);
    new CloseInterceptor(window, [cancelled, closing] {
        if (*closing) {
            return;
        }
        *closing = true;
        cancelled->store(true);
        runCloseSequence();
    });

    window->show();

    QPointer<QThread> task = startUpdateTask(window, status, progress, playButton, cancelled);
    // Give a cancelled synchronisation a moment to wind down before the
    // process ends.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, window, [task, cancelled] {
        cancelled->store(true);
        if (task) {
            task->wait(QDeadlineTimer(3000));
        }
    });

    CheatMonitor::instance().start();
    return window;
}

void startUpdaterFromLauncher(QWidget* launcherWindow, QApplication& app, AppServices& services) {
    launcherWindow->hide();
    StartUpdateGUI(app, services);
}

} // namespace bw::gui
