/*
 * Builds the updater window, ties it to the synchronisation job, and starts that job and the cheat
 * monitor. The job's progress and status signals drive the bar and the label. Its finished signal
 * sets the final text and enables play. play asks the game clients to start a game and reports a
 * failure in the label or a reached limit in a dialog. Close requests are always refused and
 * instead start, once, the cancel and the close sequence.
 */
#include "gui/updater_window.h"

#include "gui/app_services.h"
#include "gui/background_image.h"
#include "gui/chat_window.h"
#include "gui/dialog_over.h"
#include "gui/notes_dialogs.h"
#include "gui/plain_text.h"
#include "gui/theme.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace bw::gui {

namespace {

// The progress bar counts in thousandths so that it can show fractions of 1.
constexpr int kProgressSteps = 1000;

// Makes a button with its object name, taken as Latin-1.
QPushButton* button(const QString& text, const char* objectName) {
    auto* b = new QPushButton(text);
    b->setObjectName(QString::fromLatin1(objectName));
    return b;
}

} // namespace

UpdaterWindow::UpdaterWindow(AppServices& services, QWidget* parent)
    : QWidget(parent), services_(services) {
    setObjectName(QStringLiteral("updaterWindow"));
    setWindowTitle(QStringLiteral("Brambleway Güncelleyici"));
    resize(700, 500);

    auto* heading = new QLabel(QStringLiteral("Brambleway Güncelleyici"));
    heading->setObjectName(QStringLiteral("updaterHeading"));
    QFont headingFont = heading->font();
    headingFont.setPointSize(24);
    headingFont.setBold(true);
    heading->setFont(headingFont);
    heading->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    // Red 0, green 120, blue 150 at alpha 155, alpha-premultiplied.
    theme::setTextColor(heading, QColor::fromRgba(qUnpremultiply(qRgba(0, 120, 150, 155))));

    // The status label shows file names and failure texts from outside.
    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("updaterStatusLabel"));
    // Status texts are set through setPlainText so that file names and error texts are never read
    // as markup.
    setPlainText(status_, QStringLiteral("Dosyalar kontrol ediliyor..."));

    progress_ = new QProgressBar;
    progress_->setObjectName(QStringLiteral("updaterProgressBar"));
    progress_->setAccessibleName(QStringLiteral("İlerleme"));
    // Example: a job value of 0.4567 becomes qRound(456.7) = 457 of 1000, which the bar shows as
    // 46%.
    progress_->setRange(0, kProgressSteps);
    progress_->setValue(0);
    progress_->setTextVisible(true);
    progress_->setFormat(QStringLiteral("%p%"));

    playButton_ = button(QStringLiteral("Oyna"), "playButton");
    playButton_->setIcon(theme::icon(QStringLiteral("mediaPlay")));
    connect(playButton_, &QPushButton::clicked, this, &UpdaterWindow::play);
    // syncFinished enables it whether the job succeeded or failed.
    playButton_->setEnabled(false);

    auto* myNotes = button(QStringLiteral("Notlarım"), "myNotesButton");
    auto* updateNotes = button(QStringLiteral("Güncelleme Notları"), "updateNotesButton");
    auto* beginnerNotes = button(QStringLiteral("Yeni Başlayan Notları"), "beginnerNotesButton");
    auto* chat = button(QStringLiteral("Sohbet"), "chatButton");
    // Each notes dialog gets the game folder from the services, with this window as its parent.
    connect(myNotes, &QPushButton::clicked, this,
            [this] { showPersonalNotesEditor(services_.gameFolder(), this); });
    connect(updateNotes, &QPushButton::clicked, this,
            [this] { showUpdateNotesDialog(services_.gameFolder(), this); });
    connect(beginnerNotes, &QPushButton::clicked, this,
            [this] { showBeginnerNotesViewer(services_.gameFolder(), this); });
    connect(chat, &QPushButton::clicked, this, [this] { showChatWindow(services_); });

    auto* row = new QHBoxLayout;
    row->setSpacing(theme::kPadding);
    row->addStretch(1);
    // The stretches on both sides keep the four buttons centred.
    for (QPushButton* b : {myNotes, updateNotes, beginnerNotes, chat}) {
        row->addWidget(b);
    }
    row->addStretch(1);

    auto* column = new QWidget;
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(theme::kPadding);
    columnLayout->addWidget(heading);
    columnLayout->addWidget(status_);
    columnLayout->addWidget(progress_);
    columnLayout->addWidget(playButton_);
    columnLayout->addLayout(row);

    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->addWidget(column, 0, Qt::AlignCenter);

    auto* windowLayout = new QVBoxLayout(this);
    windowLayout->setContentsMargins(0, 0, 0, 0);
    // The content sits over main.png from the game folder.
    windowLayout->addWidget(
        overBackground(services_.gameFolder().filePath(QStringLiteral("main.png")), content));

    // The update task: the synchronisation's progress and texts, then its
    // outcome.
    SyncJob& sync = services_.syncJob();
    connect(&sync, &SyncJob::progressChanged, this, [this](double value) {
        // The value is clamped to [0, 1] before scaling, so an out-of-range value shows as 0% or
        // 100%.
        progress_->setValue(qRound(qBound(0.0, value, 1.0) * kProgressSteps));
    });
    connect(&sync, &SyncJob::statusChanged, this,
            [this](const QString& text) { setPlainText(status_, text); });
    connect(&sync, &SyncJob::finished, this, &UpdaterWindow::syncFinished);
}

void UpdaterWindow::syncFinished(const JobResult& result) {
    // On success a fixed text is shown. On failure the job's own message is shown as plain text.
    setPlainText(status_,
                 result.succeeded() ? QStringLiteral("Güncel! Oyuna hazırsın.") : result.message);
    playButton_->setEnabled(true);
}

void UpdaterWindow::play() {
    const PlayOutcome outcome = services_.gameClients().playGame();
    switch (outcome.kind) {
    // A started game leaves the status as it is.
    case PlayOutcome::Started:
        break;
    case PlayOutcome::Failed:
        setPlainText(status_, outcome.message);
        break;
    case PlayOutcome::LimitReached: {
        // The box is parented to this window and shown through openOver.
        auto* box = new QMessageBox(
            QMessageBox::Information, QStringLiteral("Uyarı"),
            QStringLiteral("Maksimum oyun sayısına (4) ulaşıldı.\nYeni oyun başlatılamaz."),
            QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("gameLimitDialog"));
        openOver(box);
        break;
    }
    }
}

// The window does not close by itself: its close request runs the close
// sequence, which quits. A synchronisation still running is told to stop
// and not waited for.
void UpdaterWindow::closeEvent(QCloseEvent* event) {
    // The event is always ignored, so the window never closes here. closing_ turns repeated
    // requests into no-ops, so cancel and the close sequence each run once.
    event->ignore();
    if (closing_) {
        return;
    }
    closing_ = true;
    services_.syncJob().cancel();
    services_.gameClients().runCloseSequence();
}

UpdaterWindow* StartUpdateGUI(AppServices& services) {
    // The constructor connects to the job's signals before start() runs, so no progress or finish
    // signal can be missed.
    auto* window = new UpdaterWindow(services);
    window->show();
    services.syncJob().start();
    services.cheatMonitor().start();
    return window;
}

void startUpdaterFromLauncher(QWidget* launcherWindow, AppServices& services) {
    // The launcher is hidden, not closed.
    launcherWindow->hide();
    StartUpdateGUI(services);
}

} // namespace bw::gui
