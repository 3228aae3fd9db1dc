#include "gui/chat_window.h"

#include "base/log.h"
#include "core/chat/chat_session.h"
#include "core/chat/image_messages.h"
#include "gui/chat_lines.h"
#include "gui/chat_window_frame.h"
#include "gui/enter_to_send_entry.h"
#include "gui/gui_thread.h"
#include "gui/image_sending.h"
#include "gui/private_chat_window.h"
#include "gui/theme.h"
#include "gui/user_menu.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>
#include <mutex>
#include <thread>

namespace bw::gui {

namespace {

void showErrorDialog(QWidget* parent, const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Hata"), text,
                                QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("chatErrorDialog"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// Fills the list widget from userListData and userStatus.
void refreshUserListWidget(QListWidget* list, const OnlineUsers& users) {
    QList<QByteArray> names;
    QList<bool> verified;
    {
        ChatState& state = chatState();
        std::lock_guard lock(state.userStatusMutex);
        names = users.userListData;
        for (const QByteArray& name : names) {
            verified.append(state.userStatus.value(name, false));
        }
    }
    list->clear();
    for (qsizetype i = 0; i < names.size(); ++i) {
        auto* item = new QListWidgetItem(QString::fromUtf8(names[i]));
        if (verified[i]) {
            item->setIcon(theme::icon(QStringLiteral("confirm")));
            item->setData(Qt::AccessibleDescriptionRole, QStringLiteral("doğrulanmış kullanıcı"));
        }
        item->setData(Qt::UserRole, verified[i]);
        list->addItem(item);
    }
}

// What the login and the receive task report, handed to this window's
// widgets on the GUI thread; widgets that are gone are skipped.
class WindowChatSink : public ChatEventSink {
  public:
    QPointer<QWidget> window;
    QPointer<QLineEdit> nicknameEntry;
    QPointer<QPushButton> connectBtn;
    QPointer<QLineEdit> messageEntry;
    QPointer<QPushButton> sendBtn;
    QPointer<QListWidget> userList;
    std::shared_ptr<OnlineUsers> users;

    std::shared_ptr<ChatConnection> ownConnection() {
        std::lock_guard lock(mutex_);
        return connection_.lock();
    }

    void connectionOpened(const std::shared_ptr<ChatConnection>& connection) override {
        std::lock_guard lock(mutex_);
        connection_ = connection;
    }
    void showError(const QString& text) override {
        runOnGui(QCoreApplication::instance(), [w = window, text] {
            if (w) {
                showErrorDialog(w, text);
            }
        });
    }
    void loggedIn() override {
        runOnGui(QCoreApplication::instance(),
                 [n = nicknameEntry, c = connectBtn, m = messageEntry, s = sendBtn] {
                     if (n) {
                         n->setEnabled(false);
                     }
                     if (c) {
                         c->setEnabled(false);
                     }
                     if (m) {
                         m->setEnabled(true);
                     }
                     if (s) {
                         s->setEnabled(true);
                     }
                 });
    }
    void addSystemMessage(const QString& text) override { bw::gui::addSystemMessage(text); }
    void addPublicMessage(const ChatMessage& message) override { AdChatMessage(message); }
    void showPrivateChatWindow(const QByteArray& peer) override {
        if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
            bw::gui::showPrivateChatWindow(*app, peer);
        }
    }
    bool deliverPrivateMessage(const QByteArray& peer, const ChatMessage& message) override {
        return deliverToPrivateWindow(peer, message);
    }
    bool deliverPrivateMessageInOrder(const QByteArray& peer, const ChatMessage& message,
                                      quint64 order) override {
        return deliverToPrivateWindow(peer, message, order);
    }
    void refreshUserList() override {
        runOnGui(QCoreApplication::instance(), [list = userList, users = users] {
            if (list) {
                refreshUserListWidget(list, *users);
            }
        });
    }

  private:
    std::mutex mutex_;
    std::weak_ptr<ChatConnection> connection_;
};

// The send action of the button and of Return.
void sendMessageLogic(QLineEdit* entry) {
    const QString text = entry->text().trimmed();
    if (text.isEmpty()) {
        return;
    }
    const auto session = chatState().session();
    if (!session.chatConn) {
        return;
    }
    ChatMessage message;
    message.Type = "chat";
    message.Nickname = session.userNickname;
    message.Message = text.toUtf8();
    if (auto sent = session.chatConn->send(message); !sent) {
        logLine(QStringLiteral("Mesaj gönderilemedi: ") + sent.error().message);
        return;
    }
    entry->clear();
}

void openLoginDialog(QWidget* window, QLineEdit* nicknameEntry,
                     const std::shared_ptr<WindowChatSink>& sink) {
    const QString nick = nicknameEntry->text().trimmed();
    if (nick.isEmpty()) {
        showErrorDialog(window, QStringLiteral("Nickname boş olamaz"));
        return;
    }
    auto* dialog = new QDialog(window);
    dialog->setObjectName(QStringLiteral("loginDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Giriş Yap"));
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Nickname"), new QLabel(nick));
    auto* password = new QLineEdit;
    password->setObjectName(QStringLiteral("passwordEntry"));
    password->setEchoMode(QLineEdit::Password);
    password->setAccessibleName(QStringLiteral("Şifre"));
    form->addRow(QStringLiteral("Şifre (yoksa girme)"), password);
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("Bağlan"), QDialogButtonBox::AcceptRole)
        ->setObjectName(QStringLiteral("loginConfirm"));
    buttons->addButton(QStringLiteral("İptal"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("loginCancel"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(dialog);
    layout->addLayout(form);
    layout->addWidget(buttons);
    QObject::connect(dialog, &QDialog::accepted, dialog, [sink, nick, password] {
        const QByteArray nickBytes = nick.toUtf8();
        const QByteArray passwordBytes = password->text().toUtf8();
        std::thread([sink, nickBytes, passwordBytes] {
            startChatConnection(sink, nickBytes, passwordBytes, sink->users);
        }).detach();
    });
    dialog->open();
}

} // namespace

void showChatWindow(QApplication& a) {
    auto* window = new ChatWindowFrame;
    window->setObjectName(QStringLiteral("chatWindow"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Ortak Sohbet"));
    window->resize(750, 500);
    window->setAcceptDrops(true);

    // The history: lines from the top, a stretch below them.
    auto* history = new QWidget;
    history->setObjectName(QStringLiteral("chatHistory"));
    auto* historyLayout = new QVBoxLayout(history);
    historyLayout->setSpacing(theme::kPadding);
    historyLayout->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("chatScroll"));
    scroll->setWidgetResizable(true);
    scroll->setWidget(history);
    setChatHistory(history, scroll);

    window->onDrop = [](const QList<QUrl>& dropped) {
        handleImageDrop(dropped, [](const QString& path) { sendImageMessage(path); });
    };

    auto users = std::make_shared<OnlineUsers>();
    auto* userList = new QListWidget;
    userList->setObjectName(QStringLiteral("userList"));
    userList->setAccessibleName(QStringLiteral("Aktif Kullanıcılar"));

    // Selecting a row opens the user menu; the menu clears the selection, so
    // the same row can be selected again.
    QObject::connect(userList, &QListWidget::itemSelectionChanged, window,
                     [&a, window, userList, users] {
                         const QModelIndexList rows = userList->selectionModel()->selectedRows();
                         if (!rows.isEmpty()) {
                             showUserMenu(a, window, userList, *users, rows.first().row());
                         }
                     });

    auto* pane = new QWidget;
    auto* paneLayout = new QVBoxLayout(pane);
    paneLayout->setContentsMargins(0, 0, 0, 0);
    auto* paneTitle = new QLabel(QStringLiteral("Aktif Kullanıcılar"));
    paneTitle->setAlignment(Qt::AlignCenter);
    QFont bold = paneTitle->font();
    bold.setBold(true);
    paneTitle->setFont(bold);
    paneLayout->addWidget(paneTitle);
    paneLayout->addWidget(userList, 1);

    auto* split = new QSplitter(Qt::Horizontal);
    split->setObjectName(QStringLiteral("chatSplit"));
    split->addWidget(scroll);
    split->addWidget(pane);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    split->setSizes({3000, 1000}); // the divider at 0.75 of the width

    auto* nicknameEntry = new QLineEdit;
    nicknameEntry->setObjectName(QStringLiteral("nicknameEntry"));
    nicknameEntry->setPlaceholderText(QStringLiteral("Nickname girin..."));
    nicknameEntry->setAccessibleName(QStringLiteral("Nickname"));
    auto* connectBtn = new QPushButton(QStringLiteral("Sohbete Bağlan"));
    connectBtn->setObjectName(QStringLiteral("connectBtn"));
    auto* topBar = new QHBoxLayout;
    topBar->addWidget(nicknameEntry, 1);
    topBar->addWidget(connectBtn);

    auto* messageEntry = newEnterToSendEntry();
    messageEntry->setObjectName(QStringLiteral("messageEntry"));
    messageEntry->setPlaceholderText(QStringLiteral("Mesajınızı yazın..."));
    messageEntry->setAccessibleName(QStringLiteral("Mesaj"));
    messageEntry->setEnabled(false);
    auto* sendBtn = new QPushButton(QStringLiteral("Gönder"));
    sendBtn->setObjectName(QStringLiteral("sendBtn"));
    sendBtn->setEnabled(false);
    auto* imageBtn = new QPushButton;
    imageBtn->setObjectName(QStringLiteral("imageBtn"));
    imageBtn->setIcon(theme::icon(QStringLiteral("fileImage")));
    imageBtn->setAccessibleName(QStringLiteral("Resim gönder"));
    imageBtn->setToolTip(QStringLiteral("Resim gönder"));

    messageEntry->onEnter = [messageEntry] { sendMessageLogic(messageEntry); };
    QObject::connect(sendBtn, &QPushButton::clicked, messageEntry,
                     [messageEntry] { sendMessageLogic(messageEntry); });
    QObject::connect(imageBtn, &QPushButton::clicked, window, [window] {
        openImagePicker(window, [](const QString& path) { sendImageMessage(path); });
    });

    auto* bottomBar = new QHBoxLayout;
    bottomBar->setSpacing(theme::kPadding);
    bottomBar->addWidget(messageEntry, 1);
    bottomBar->addWidget(imageBtn);
    bottomBar->addWidget(sendBtn);

    auto sink = std::make_shared<WindowChatSink>();
    sink->window = window;
    sink->nicknameEntry = nicknameEntry;
    sink->connectBtn = connectBtn;
    sink->messageEntry = messageEntry;
    sink->sendBtn = sendBtn;
    sink->userList = userList;
    sink->users = users;

    QObject::connect(connectBtn, &QPushButton::clicked, window, [window, nicknameEntry, sink] {
        openLoginDialog(window, nicknameEntry, sink);
    });

    // Closing closes the connection that this window opened.
    window->onClose = [sink] {
        if (const auto connection = sink->ownConnection()) {
            closeChatConnection(connection);
        }
    };

    auto* layout = new QVBoxLayout(window);
    layout->addLayout(topBar);
    layout->addWidget(split, 1);
    layout->addLayout(bottomBar);
    window->show();
}

} // namespace bw::gui
