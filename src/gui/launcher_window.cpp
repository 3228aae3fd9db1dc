/*
 * Builds the launcher's main window and runs the application around it. StartGUI prepares the game
 * folder, the icon and an AppServices object, shows a LauncherWindow, starts the start-up task and
 * enters the event loop. The window's buttons hand off to the notes dialogs, the chat window, the
 * browser and the updater, all through the one shared AppServices. The status label starts as
 * "checking" and changes only through applyState, when the start-up task reports a config error or
 * the server's state. Before returning, StartGUI deletes the windows still open while the services
 * they use still exist.
 */
#include "gui/launcher_window.h"

#include "base/log.h"
#include "build_settings.h"
#include "gui/app_services.h"
#include "gui/background_image.h"
#include "gui/chat_window.h"
#include "gui/error_popup.h"
#include "gui/notes_dialogs.h"
#include "gui/theme.h"
#include "gui/updater_window.h"
#include "platform/browser.h"
#include "platform/replace_file.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace bw::gui {

namespace {

// The server status label's states: text and colour.
constexpr const char* kChecking = "Kontrol ediliyor...";
// The grey "checking" state is shown until the start-up task reports; the other three states
// replace it through applyState.
constexpr QColor kCheckingColor(200, 200, 200, 255);
constexpr const char* kConfigError = "Yapılandırma Hatası";
constexpr QColor kConfigErrorColor(255, 165, 0, 255);
constexpr const char* kOpen = "Açık";
constexpr QColor kOpenColor(0, 255, 0, 255);
constexpr const char* kClosed = "Kapalı";
constexpr QColor kClosedColor(255, 0, 0, 255);

// Builds a centred label at the theme's text size; it has no parent until a layout adopts it.
QLabel* statusText(const QString& text, const QColor& color, bool bold) {
    auto* label = new QLabel(text);
    QFont font = label->font();
    font.setPointSize(theme::kTextSize);
    font.setBold(bold);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    theme::setTextColor(label, color);
    return label;
}

// launcher.ico of the game folder, else the compiled-in Icon.png.
void setApplicationIcon(const GameFolder& folder) {
    // The built-in icon is set first, so a missing or unreadable launcher.ico still leaves an
    // icon; a successful read replaces it.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/Icon.png")));
    QImageReader iconReader(folder.filePath(QStringLiteral("launcher.ico")));
    const QImage icon = iconReader.read();
    if (icon.isNull()) {
        // A failed read is only logged, and the launcher carries on with the built-in icon.
        logLine(QStringLiteral("İkon yüklenemedi: ") + iconReader.errorString());
    } else {
        QApplication::setWindowIcon(QPixmap::fromImage(icon));
    }
}

// The visible text is decoded as UTF-8 because the Turkish labels hold non-ASCII letters; the
// object names are plain ASCII.
QPushButton* button(const char* text, const char* objectName) {
    auto* b = new QPushButton(QString::fromUtf8(text));
    b->setObjectName(QString::fromLatin1(objectName));
    return b;
}

} // namespace

LauncherWindow::LauncherWindow(AppServices& services, QWidget* parent)
    : QWidget(parent), services_(services) {
    setObjectName(QStringLiteral("launcherWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Brambleway Launcher"));
    resize(700, 500);

    auto* caption = statusText(QStringLiteral("Sunucu Durumu:"), QColor(180, 180, 180, 255), false);
    caption->setObjectName(QStringLiteral("statusCaption"));
    statusLabel_ = statusText(QString::fromUtf8(kChecking), kCheckingColor, true);
    statusLabel_->setObjectName(QStringLiteral("serverStatusLabel"));

    auto* startGame = button("Oyunu Başlat", "startGameButton");
    auto* site = button("Site", "siteButton");
    auto* updateNotes = button("Güncelleme Notları", "updateNotesButton");
    auto* chat = button("Sohbet", "chatButton");
    // Only the four column buttons expand sideways, so in the column they all take the width of
    // the widest one; the two bottom-row buttons keep their natural width.
    for (QPushButton* b : {startGame, site, updateNotes, chat}) {
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    auto* beginnerNotes = button("Yeni Başlayan Notları", "beginnerNotesButton");
    auto* myNotes = button("Notlarım", "myNotesButton");

    connect(startGame, &QPushButton::clicked, this, &LauncherWindow::startGame);
    // Every lambda has this window as its context object, so its connection ends when the window
    // is destroyed and services_ is never reached through a dead window.
    connect(site, &QPushButton::clicked, this,
            [] { platform::openInBrowser(QString::fromUtf8(build::kSiteUrl)); });
    connect(updateNotes, &QPushButton::clicked, this,
            [this] { showUpdateNotesDialog(services_.gameFolder(), this); });
    connect(chat, &QPushButton::clicked, this, [this] { showChatWindow(services_); });
    connect(beginnerNotes, &QPushButton::clicked, this,
            [this] { showBeginnerNotesViewer(services_.gameFolder(), this); });
    connect(myNotes, &QPushButton::clicked, this,
            [this] { showPersonalNotesEditor(services_.gameFolder(), this); });

    // The centre column: four buttons as wide as the widest item, then the
    // status row centred below them.
    auto* column = new QWidget;
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(theme::kPadding);
    for (QPushButton* b : {startGame, site, updateNotes, chat}) {
        columnLayout->addWidget(b);
    }
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(theme::kPadding);
    statusRow->addWidget(caption);
    statusRow->addWidget(statusLabel_);
    columnLayout->addLayout(statusRow);
    // Centres the caption and value as a pair instead of letting them spread across the column's
    // width.
    columnLayout->setAlignment(statusRow, Qt::AlignHCenter);

    auto* bottomRow = new QHBoxLayout;
    bottomRow->addWidget(myNotes);
    bottomRow->addStretch(1);
    bottomRow->addWidget(beginnerNotes);

    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    // Equal stretches above and below the column centre it vertically, and the bottom row comes
    // after the lower stretch, so it stays at the window's bottom edge.
    contentLayout->addStretch(1);
    contentLayout->addWidget(column, 0, Qt::AlignCenter);
    contentLayout->addStretch(1);
    contentLayout->addLayout(bottomRow);

    auto* windowLayout = new QVBoxLayout(this);
    windowLayout->setContentsMargins(0, 0, 0, 0);
    windowLayout->addWidget(
        overBackground(services_.gameFolder().filePath(QStringLiteral("main.png")), content));

    // The start-up task's outcome.
    StartupTask& startup = services_.startupTask();
    // Each outcome is connected with this window as receiver context, so a signal that arrives
    // after the window is gone is dropped.
    connect(&startup, &StartupTask::configError, this,
            [this] { applyState(kConfigError, kConfigErrorColor); });
    connect(&startup, &StartupTask::serverStatusKnown, this, [this](bool open) {
        // Maps the flag onto one of two fixed states; for example, true shows "Açık" in green.
        open ? applyState(kOpen, kOpenColor) : applyState(kClosed, kClosedColor);
    });
    connect(&startup, &StartupTask::reportConfigFailed, this,
            [this](const QString& message) { showWideErrorPopup(this, message); });
}

// The text arrives as one of the UTF-8 constants above and is decoded on each call.
void LauncherWindow::applyState(const char* text, const QColor& color) {
    statusLabel_->setText(QString::fromUtf8(text));
    theme::setTextColor(statusLabel_, color);
    statusLabel_->update();
}

// "Oyunu Başlat": this window is hidden for good and the updater window takes
// its place.
void LauncherWindow::startGame() {
    startUpdaterFromLauncher(this, services_);
}

int StartGUI(QApplication& app) {
    // The launcher runs in the game folder: its working directory.
    const GameFolder folder(QDir::currentPath());
    // A launcher.exe an update replaced while it ran is left aside until now.
    platform::removeAsideFiles(folder);
    // The icon is set before the first window is created.
    setApplicationIcon(folder);

    // services lives in this function's frame, so every window using it must be gone before the
    // function returns.
    AppServices services(folder);
    auto* window = new LauncherWindow(services);
    window->show();
    // Started only after the window's connections exist, so the task's outcome always has a
    // receiver.
    services.startupTask().start();
    // Returns when the application quits; its exit code is handed back to the caller.
    const int code = app.exec();

    // The windows still open go before the services they use.
    QList<QPointer<QWidget>> windows;
    // Deleting one window can also delete others it owns, such as a notes dialog opened with it as
    // parent. Guarded pointers become null in that case, and deleting null does nothing.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        windows << w;
    }
    for (const QPointer<QWidget>& w : std::as_const(windows)) {
        delete w.data();
    }
    return code;
}

} // namespace bw::gui
