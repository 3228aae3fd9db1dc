#include "gui/launcher_window.h"

#include "build_settings.h"
#include "core/application.h"
#include "core/chat/chat_client.h"
#include "core/config/config.h"
#include "core/log.h"
#include "core/monitor/cheat_monitor.h"
#include "core/status/server_status.h"
#include "gui/app_services.h"
#include "gui/background_image.h"
#include "gui/chat_window.h"
#include "gui/error_popup.h"
#include "gui/gui_thread.h"
#include "gui/notes_dialogs.h"
#include "gui/theme.h"
#include "gui/updater_window.h"
#include "platform/browser.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

namespace bw::gui {

namespace {

struct StatusState {
    const char* text;
    QColor color;
};

const StatusState kChecking{"Kontrol ediliyor...", QColor(200, 200, 200, 255)};
const StatusState kConfigError{"Yapılandırma Hatası", QColor(255, 165, 0, 255)};
const StatusState kOpen{"Açık", QColor(0, 255, 0, 255)};
const StatusState kClosed{"Kapalı", QColor(255, 0, 0, 255)};

void applyState(QLabel* label, const StatusState& state) {
    label->setText(QString::fromUtf8(state.text));
    theme::setTextColor(label, state.color);
    label->update();
}

// Posts a status change to the GUI thread; dropped if the label is gone.
void postState(QLabel* label, const StatusState& state) {
    runOnGui(label, [label, state] { applyState(label, state); });
}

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

QPushButton* button(const char* text, const char* objectName) {
    auto* b = new QPushButton(QString::fromUtf8(text));
    b->setObjectName(QString::fromLatin1(objectName));
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return b;
}

} // namespace

QWidget* buildLauncherWindow(QApplication& app, AppServices& services) {
    auto* window = new QWidget;
    window->setObjectName(QStringLiteral("launcherWindow"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Brambleway Launcher"));
    window->resize(700, 500);

    auto* caption = statusText(QStringLiteral("Sunucu Durumu:"), QColor(180, 180, 180, 255), false);
    caption->setObjectName(QStringLiteral("statusCaption"));
    auto* status = statusText(QString::fromUtf8(kChecking.text), kChecking.color, true);
    status->setObjectName(QStringLiteral("serverStatusLabel"));

    auto* startGame = button("Oyunu Başlat", "startGameButton");
    auto* site = button("Site", "siteButton");
    auto* updateNotes = button("Güncelleme Notları", "updateNotesButton");
    auto* chat = button("Sohbet", "chatButton");
    auto* beginnerNotes = new QPushButton(QStringLiteral("Yeni Başlayan Notları"));
    beginnerNotes->setObjectName(QStringLiteral("beginnerNotesButton"));
    auto* myNotes = new QPushButton(QStringLiteral("Notlarım"));
    myNotes->setObjectName(QStringLiteral("myNotesButton"));

    QObject::connect(startGame, &QPushButton::clicked, window, [window, &app, &services] {
        startUpdaterFromLauncher(window, app, services);
    });
    QObject::connect(site, &QPushButton::clicked, window,
                     [] { platform::openInBrowser(QString::fromUtf8(build::kSiteUrl)); });
    QObject::connect(updateNotes, &QPushButton::clicked, window,
                     [window] { showUpdateNotesDialog(window); });
    QObject::connect(chat, &QPushButton::clicked, window,
                     [&services] { showChatWindow(services); });
    QObject::connect(beginnerNotes, &QPushButton::clicked, window,
                     [window] { showBeginnerNotesViewer(window); });
    QObject::connect(myNotes, &QPushButton::clicked, window,
                     [window] { showPersonalNotesEditor(window); });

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
    statusRow->addWidget(status);
    columnLayout->addLayout(statusRow);
    columnLayout->setAlignment(statusRow, Qt::AlignHCenter);

    auto* bottomRow = new QHBoxLayout;
    bottomRow->addWidget(myNotes);
    bottomRow->addStretch(1);
    bottomRow->addWidget(beginnerNotes);

    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->addStretch(1);
    contentLayout->addWidget(column, 0, Qt::AlignCenter);
    contentLayout->addStretch(1);
    contentLayout->addLayout(bottomRow);

    auto* windowLayout = new QVBoxLayout(window);
    windowLayout->setContentsMargins(0, 0, 0, 0);
    windowLayout->addWidget(overBackground(QStringLiteral("main.png"), content));
    return window;
}

QThread* startStartupTask(QLabel* statusLabel, QWidget* window, ChatClient& chat) {
    QPointer<QLabel> label(statusLabel);
    QPointer<QWidget> parent(window);
    QPointer<ChatClient> client(&chat);
    QThread* thread = QThread::create([label, parent, client] {
        const auto address = readServerConfig(QString::fromLatin1(kLauncherIni));
        if (!address) {
            if (label) {
                postState(label, kConfigError);
            }
            printLine(address.error().message);
            return;
        }

        const auto report = ReadReportConfig(QString::fromLatin1(kReportIni));
        if (!report) {
            const QString message =
                QStringLiteral("Report config okunamadı: %1\nLauncher kapatılıyor.")
                    .arg(report.error().message);
            if (parent) {
                runOnGui(parent, [parent, message] { showWideErrorPopup(parent, message); });
            }
            QThread::msleep(5500);
            quitApplication();
            return;
        }

        runOnGui(client, [client, host = report->chatServerHost] {
            if (client) {
                client->setChatServerHost(host);
            }
        });
        CheatMonitor::instance().configure(report->endpoint, report->authToken);
        CheatMonitor::instance().checkReportService();

        const bool open = checkServerStatus(address->host, address->port);
        if (label) {
            postState(label, open ? kOpen : kClosed);
        }
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    return thread;
}

int StartGUI(QApplication& app) {
    AppServices services;
    QWidget* window = buildLauncherWindow(app, services);
    startStartupTask(window->findChild<QLabel*>(QStringLiteral("serverStatusLabel")), window,
                     services.chatClient());
    window->show();
    return app.exec();
}

} // namespace bw::gui
