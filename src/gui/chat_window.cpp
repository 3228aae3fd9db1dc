/*
 * Builds the public chat window: a login row, a scrolling history of lines, the online list seen
 * through a proxy that adds the verified mark, and the message entries. A login runs
 * openLoginDialog, then startLogin, then followSession. followSession keeps each of its
 * connections in session_, and leaveSession cuts them all, so a non-empty session_ means this
 * window follows a session. appendLine puts each history line just above the layout's closing
 * stretch, and held-back private notices that come one after another merge into one HeldBackLine.
 */
#include "gui/chat_window.h"

#include "base/log.h"
#include "core/chat/chat_client.h"
#include "core/chat/outside_text.h"
#include "gui/app_services.h"
#include "gui/chat_lines.h"
#include "gui/enter_to_send_entry.h"
#include "gui/image_sending.h"
#include "gui/plain_text.h"
#include "gui/private_chat_window.h"
#include "gui/theme.h"
#include "gui/user_menu.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>

namespace bw::gui {

// The online list as the window shows it: each row the nickname, a verified
// user's with the mark before it.
class VerifiedMarks : public QIdentityProxyModel {
  public:
    // The mark pixmap is drawn once, at the list's icon size, and every verified row shows that
    // same pixmap.
    explicit VerifiedMarks(const QSize& markSize, QObject* parent)
        : QIdentityProxyModel(parent),
          mark_(theme::icon(QStringLiteral("confirm")).pixmap(markSize)) {}

    QVariant data(const QModelIndex& index, int role) const override {
        // Only the icon and the accessible description are overridden; a row that is not verified
        // gets neither, and every other role comes unchanged from the source model.
        if (role == Qt::DecorationRole || role == Qt::AccessibleDescriptionRole) {
            // Verification is read from the same row of the source model through
            // OnlineUsers::VerifiedRole.
            if (!QIdentityProxyModel::data(index, OnlineUsers::VerifiedRole).toBool()) {
                return {};
            }
            return role == Qt::DecorationRole ? QVariant(mark_)
                                              : QVariant(QStringLiteral("doğrulanmış kullanıcı"));
        }
        return QIdentityProxyModel::data(index, role);
    }

  private:
    QIcon mark_;
};

PublicChatWindow::PublicChatWindow(ChatClient& chat, PrivateChatWindows& privateWindows,
                                   PictureWorker& pictures)
    : chat_(chat), privateWindows_(privateWindows), pictures_(pictures) {
    setObjectName(QStringLiteral("chatWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Ortak Sohbet"));
    resize(750, 500);

    // The history: lines from the top, a stretch below them.
    history_ = new QWidget;
    history_->setObjectName(QStringLiteral("chatHistory"));
    auto* historyLayout = new QVBoxLayout(history_);
    historyLayout->setSpacing(theme::kPadding);
    // The stretch is always the last item: appendLine inserts just above it, and addHeldBackLine
    // finds the newest line at count() - 2.
    historyLayout->addStretch(1);
    scroll_ = new QScrollArea;
    scroll_->setObjectName(QStringLiteral("chatScroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setWidget(history_);
    followNewestLine(scroll_);

    auto sendPicture = [this](const QString& path) { chat_.sendImageMessage(path); };
    // filesDropped also carries files dropped on the two entries, because routeFileDrops hands
    // those drops to the window.
    connect(this, &ChatWindowFrame::filesDropped, this,
            [sendPicture](const QList<QUrl>& urls) { handleImageDrop(urls, sendPicture); });

    userList_ = new QListView;
    userList_->setObjectName(QStringLiteral("userList"));
    userList_->setAccessibleName(QStringLiteral("Aktif Kullanıcılar"));
    userList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The verified mark is as tall as a line of text, and every row as tall
    // as the first: rows line up, and a join lays out no row but its own.
    const int markSide = userList_->fontMetrics().height();
    userList_->setIconSize(QSize(markSide, markSide));
    userList_->setUniformItemSizes(true);
    // Empty until this window logs in; then the session's online list.
    users_ = new VerifiedMarks(userList_->iconSize(), this);
    // The proxy is set only once. A login swaps only its source model, so the view keeps the same
    // model object.
    userList_->setModel(users_);
    // Selecting a row opens the user menu; the menu clears the selection, so
    // the same row can be selected again.
    connect(userList_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // Only the first selected row is used. Its number in the identity proxy is the same as in
        // the source, so showUserMenu gets a source row.
        const QModelIndexList rows = userList_->selectionModel()->selectedRows();
        if (!rows.isEmpty()) {
            showUserMenu(this, userList_, chat_, privateWindows_, rows.first().row());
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
    paneLayout->addWidget(userList_, 1);

    auto* split = new QSplitter(Qt::Horizontal);
    split->setObjectName(QStringLiteral("chatSplit"));
    split->addWidget(scroll_);
    split->addWidget(pane);
    // On resize, three quarters of any extra width go to the history and one quarter to the list.
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    split->setSizes({3000, 1000}); // the divider at 0.75 of the width

    nicknameEntry_ = new QLineEdit;
    nicknameEntry_->setObjectName(QStringLiteral("nicknameEntry"));
    nicknameEntry_->setPlaceholderText(QStringLiteral("Nickname girin..."));
    nicknameEntry_->setAccessibleName(QStringLiteral("Nickname"));
    routeFileDrops(nicknameEntry_);
    connectBtn_ = new QPushButton(QStringLiteral("Sohbete Bağlan"));
    connectBtn_->setObjectName(QStringLiteral("connectBtn"));
    auto* topBar = new QHBoxLayout;
    topBar->addWidget(nicknameEntry_, 1);
    topBar->addWidget(connectBtn_);

    messageEntry_ = newEnterToSendEntry();
    messageEntry_->setObjectName(QStringLiteral("messageEntry"));
    messageEntry_->setPlaceholderText(QStringLiteral("Mesajınızı yazın..."));
    messageEntry_->setAccessibleName(QStringLiteral("Mesaj"));
    // The message entry and the send button stay disabled until the loggedIn handler in
    // followSession enables them; this window never disables them again.
    messageEntry_->setEnabled(false);
    routeFileDrops(messageEntry_);
    sendBtn_ = new QPushButton(QStringLiteral("Gönder"));
    sendBtn_->setObjectName(QStringLiteral("sendBtn"));
    sendBtn_->setEnabled(false);
    auto* imageBtn = new QPushButton;
    imageBtn->setObjectName(QStringLiteral("imageBtn"));
    imageBtn->setIcon(theme::icon(QStringLiteral("fileImage")));
    imageBtn->setAccessibleName(QStringLiteral("Resim gönder"));
    imageBtn->setToolTip(QStringLiteral("Resim gönder"));

    // Return in the message entry and the send button run the same send, so both follow its rule
    // of one text in flight at a time.
    messageEntry_->onEnter = [this] { sendMessageLogic(); };
    connect(sendBtn_, &QPushButton::clicked, this, &PublicChatWindow::sendMessageLogic);
    connect(imageBtn, &QPushButton::clicked, this,
            [this, sendPicture] { openImagePicker(this, sendPicture); });
    // The connect button only opens the login dialog; nothing connects until that dialog is
    // accepted.
    connect(connectBtn_, &QPushButton::clicked, this, &PublicChatWindow::openLoginDialog);

    auto* bottomBar = new QHBoxLayout;
    bottomBar->setSpacing(theme::kPadding);
    bottomBar->addWidget(messageEntry_, 1);
    bottomBar->addWidget(imageBtn);
    bottomBar->addWidget(sendBtn_);

    // Closing closes the connection that this window opened (or is opening).
    connect(this, &ChatWindowFrame::closed, this, [this] {
        // The session is left before the connection is closed, so nothing the client emits from
        // then on reaches this window. session_ is empty afterwards, so the destructor does not
        // close the connection a second time.
        if (!session_.isEmpty()) {
            leaveSession();
            chat_.closeChatConnection();
        }
    });

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(topBar);
    layout->addWidget(split, 1);
    layout->addLayout(bottomBar);
}

PublicChatWindow::~PublicChatWindow() {
    // session_ is non-empty here only when the window is destroyed without a close event, because
    // the closed handler has already emptied it.
    if (!session_.isEmpty()) {
        leaveSession();
        chat_.closeChatConnection();
    }
}

// Shows the text in a window-modal critical box. The call returns at once, and the box deletes
// itself when dismissed.
void PublicChatWindow::showErrorDialog(const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Hata"), QString(),
                                QMessageBox::Ok, this);
    setPlainText(box, text); // server texts and nicknames are never markup
    box->setObjectName(QStringLiteral("chatErrorDialog"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void PublicChatWindow::openLoginDialog() {
    const QString nick = nicknameEntry_->text().trimmed();
    if (nick.isEmpty()) {
        showErrorDialog(QStringLiteral("Nickname boş olamaz"));
        return;
    }
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("loginDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Giriş Yap"));
    auto* form = new QFormLayout;
    auto* nickLabel = new QLabel;
    nickLabel->setObjectName(QStringLiteral("loginNickname"));
    setPlainText(nickLabel, nick);
    form->addRow(QStringLiteral("Nickname"), nickLabel);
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
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(dialog);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // nick is captured by value, as trimmed when the dialog opened, so later edits to the nickname
    // entry do not change this login. Cancelling runs nothing.
    connect(dialog, &QDialog::accepted, this, [this, nick, password] {
        QByteArray secret = password->text().toUtf8();
        startLogin(nick.toUtf8(), secret);
        // startLogin takes the bytes by reference, so this local copy is overwritten with zeros
        // only after the call has returned.
        secret.fill('\0');
    });
    dialog->open();
}

void PublicChatWindow::startLogin(const QByteArray& nick, const QByteArray& password) {
    if (!session_.isEmpty()) {
        return; // this window's login is already under way
    }
    // The connections are made before the connection starts, so a loginFailed or loggedIn that the
    // client emits during startChatConnection still reaches this window.
    followSession();
    if (!chat_.startChatConnection(nick, password)) {
        // On a false return, the connections just made are cut again, leaving session_ empty so a
        // later login can try again.
        leaveSession();
        showErrorDialog(QStringLiteral("Sohbete bağlanılamadı: sohbet bağlantısı zaten açık"));
    }
}

// From a login until its connection ends, this window shows what the session
// reports.
void PublicChatWindow::followSession() {
    // A failed login leaves the session before showing the server's text. The controls keep their
    // pre-login state, so the nickname entry and the connect button stay usable.
    session_ << connect(&chat_, &ChatClient::loginFailed, this, [this](const QString& text) {
        leaveSession();
        showErrorDialog(text);
    });
    session_ << connect(&chat_, &ChatClient::loggedIn, this, [this] {
        // Only a successful login gives the online list its source; before that, userAt returns
        // empty bytes.
        users_->setSourceModel(&chat_.onlineUsers());
        nicknameEntry_->setEnabled(false);
        connectBtn_->setEnabled(false);
        messageEntry_->setEnabled(true);
        sendBtn_->setEnabled(true);
    });
    session_ << connect(&chat_, &ChatClient::systemMessage, this,
                        &PublicChatWindow::addSystemMessage);
    session_ << connect(&chat_, &ChatClient::publicMessage, this, &PublicChatWindow::AdChatMessage);
    // Held-back private notices reach this window only while it follows the session.
    session_ << connect(&privateWindows_, &PrivateChatWindows::heldBack, this,
                        &PublicChatWindow::addHeldBackLine);
    // The online list keeps its last content; the controls stay as they are.
    session_ << connect(&chat_, &ChatClient::disconnected, this, &PublicChatWindow::leaveSession);
}

void PublicChatWindow::leaveSession() {
    // Each stored connection is cut and the list is emptied, so calling this again, or with no
    // session, does nothing more.
    for (const QMetaObject::Connection& c : std::as_const(session_)) {
        disconnect(c);
    }
    session_.clear();
}

// The text is done once it is written; when the connection ends first, the
// entry keeps it and the window says so.
void PublicChatWindow::sendMessageLogic() {
    // On failure the entry keeps its text, and the error goes both to the log and, with a prefix,
    // into the history as a notice.
    messageEntry_->sendText(
        [this](const QString& text, enterToSendEntry::SendDone done) {
            return chat_.sendPublicText(text, messageEntry_, std::move(done));
        },
        [this](const QString& error) {
            const QString line = QStringLiteral("Mesaj gönderilemedi: ") + error;
            logLine(line);
            addSystemMessage(line);
        });
}

QByteArray PublicChatWindow::userAt(int row) const {
    // Before a login the proxy has no OnlineUsers source, so the cast gives null and the result is
    // empty bytes.
    auto* users = qobject_cast<const OnlineUsers*>(users_->sourceModel());
    return users ? users->nicknameAt(row) : QByteArray();
}

void PublicChatWindow::appendLine(QWidget* line) {
    auto* layout = static_cast<QVBoxLayout*>(history_->layout());
    // With only the stretch, count() is 1 and the line goes to index 0; with two lines above the
    // stretch, it goes to index 2, still just above the stretch.
    layout->insertWidget(layout->count() - 1, line); // before the closing stretch
    line->show();
}

void PublicChatWindow::AdChatMessage(const ChatMessage& message, const QVariant& picture) {
    // The client is asked about the sender for every message, so a block affects each line that
    // arrives after it.
    if (chat_.dropsMessagesFrom(message.Nickname)) {
        return;
    }
    if (QWidget* line = buildPublicLine(message, pictures_, picture)) {
        appendLine(line);
    }
}

void PublicChatWindow::addSystemMessage(const QString& text) {
    appendLine(buildSystemLine(text));
}

// Private messages whose windows did not open by themselves: who wrote, and
// a button that opens the conversation (a menu of them, for several). Peers
// that write one after another share one line.
class HeldBackLine : public QWidget {
  public:
    // The label starts empty. addHeldBackLine calls add right after building a line, so peers_ is
    // never empty by the time the button can be clicked.
    explicit HeldBackLine(PrivateChatWindows& windows) : windows_(windows) {
        setObjectName(QStringLiteral("heldBackLine"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->addStretch(1);
        text_ = buildSystemLine({});
        row->addWidget(text_);
        open_ = new QPushButton(QStringLiteral("Aç"));
        open_->setObjectName(QStringLiteral("openPrivateBtn"));
        row->addWidget(open_);
        row->addStretch(1);
        connect(open_, &QPushButton::clicked, this, &HeldBackLine::open);
    }

    // Each call appends the peer and rewrites the text from the whole list: the first three names,
    // then a count of the rest. For A and B the text reads "A ve B", for A, B and C it reads "A, B
    // ve C", and for five peers it reads "A, B, C ve 2 kişi daha".
    void add(const QByteArray& peer) {
        peers_ << peer;
        QStringList names;
        for (qsizetype i = 0; i < std::min<qsizetype>(peers_.size(), 3); ++i) {
            names << isolatedText(QString::fromUtf8(peers_[i]));
        }
        QString who = names.join(QStringLiteral(", "));
        if (peers_.size() == 2 || peers_.size() == 3) {
            who = names.mid(0, names.size() - 1).join(QStringLiteral(", ")) +
                  QStringLiteral(" ve ") + names.last();
        } else if (peers_.size() > 3) {
            who += QStringLiteral(" ve %1 kişi daha").arg(peers_.size() - 3);
        }
        setPlainText(text_, who + QStringLiteral(" size özel mesaj gönderdi."));
        open_->setAccessibleName(QStringLiteral("Özel sohbeti aç: ") + text_->text());
    }

  private:
    void open() {
        // With one peer, that conversation opens at once. With several, a menu pops up just below
        // the button, with one entry per peer in arrival order, and deletes itself when closed.
        if (peers_.size() == 1) {
            windows_.showPrivateChatWindow(peers_.first());
            return;
        }
        auto* menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("heldBackMenu"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        for (const QByteArray& peer : std::as_const(peers_)) {
            connect(menu->addAction(isolatedText(QString::fromUtf8(peer))), &QAction::triggered,
                    this, [this, peer] { windows_.showPrivateChatWindow(peer); });
        }
        menu->popup(open_->mapToGlobal(QPoint(0, open_->height())));
    }

    PrivateChatWindows& windows_;
    QList<QByteArray> peers_;
    QLabel* text_ = nullptr;
    QPushButton* open_ = nullptr;
};

void PublicChatWindow::addHeldBackLine(const QByteArray& peer) {
    auto* layout = static_cast<QVBoxLayout*>(history_->layout());
    // The item at count() - 2 is the newest line, just above the stretch. The cast is null when
    // that line is any other kind, and then a new notice line is started. With only the stretch
    // (count() is 1) there is no line to check.
    auto* last = layout->count() > 1
                     ? dynamic_cast<HeldBackLine*>(layout->itemAt(layout->count() - 2)->widget())
                     : nullptr;
    if (!last) {
        last = new HeldBackLine(privateWindows_);
        appendLine(last);
    }
    last->add(peer);
}

// Both actions add their notice to the history first and only then change the client's block list;
// the nickname goes through isolatedText before it enters the message.
void PublicChatWindow::blockAction(const QByteArray& nickname) {
    addSystemMessage(QStringLiteral("'%1' engellendi. Bu kullanıcıdan artık mesaj almayacaksınız.")
                         .arg(isolatedText(QString::fromUtf8(nickname))));
    chat_.blockUser(nickname);
}

void PublicChatWindow::unblockAction(const QByteArray& nickname) {
    addSystemMessage(QStringLiteral("'%1' kullanıcısının engeli kaldırıldı.")
                         .arg(isolatedText(QString::fromUtf8(nickname))));
    chat_.unblockUser(nickname);
}

// Creates a window that deletes itself when closed, and hands it to the application services
// before showing it.
PublicChatWindow* showChatWindow(AppServices& services) {
    auto* window = new PublicChatWindow(services.chatClient(), services.privateChatWindows(),
                                        services.pictureWorker());
    services.keepChatWindow(window);
    window->show();
    return window;
}

} // namespace bw::gui
