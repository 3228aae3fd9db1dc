/*
 * Builds the private conversation windows and the registry that routes received private messages
 * to them. PrivateChatWindows listens to the chat client's privateMessage signal. In deliver, a
 * message goes straight to an open window for its peer. Otherwise it joins that peer's waiting
 * list, or opens a window if the rate limit allows, or else starts a waiting list and emits
 * heldBack. showPrivateChatWindow creates and registers a window, replays the waiting messages in
 * order, and drops the registration when the window closes or is destroyed. Each window turns one
 * message into one line widget and inserts it above the trailing stretch of its history.
 */
#include "gui/private_chat_window.h"

#include "base/log.h"
#include "core/chat/chat_client.h"
#include "core/chat/outside_text.h"
#include "gui/chat_lines.h"
#include "gui/enter_to_send_entry.h"
#include "gui/image_sending.h"
#include "gui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <optional>
#include <utility>

namespace bw::gui {

namespace {

// The line of message, shown under displayName.
QWidget* buildLine(const ChatMessage& message, const QString& displayName,
                   const std::optional<ReceivedPicture>& picture, PictureWorker& pictures) {
    // chatLineHtml is given a pointer to plain, and plain is then handed on with the HTML to
    // chatLineLabel.
    QString plain;
    if (!picture) {
        // Text line: the decoded body passes through isolatedText before it reaches the HTML
        // builder, and ": " separates it from the name.
        const QString text = isolatedText(QString::fromUtf8(message.Message));
        return chatLineLabel(
            chatLineHtml(message, displayName, QStringLiteral(": "), &text, &plain), plain);
    }
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("imageLine"));
    auto* box = new QVBoxLayout(line);
    box->setContentsMargins(0, 0, 0, 0);
    // Picture line: the name label gets ":" and a null text pointer, so it carries only the name.
    // The picture button goes below it, aligned left.
    auto* nickLabel = chatLineLabel(
        chatLineHtml(message, displayName, QStringLiteral(":"), nullptr, &plain), plain);
    box->addWidget(nickLabel);
    box->addWidget(
        makeImageButton(*picture, isolatedText(QString::fromUtf8(message.Nickname)), 150, pictures),
        0, Qt::AlignLeft);
    return line;
}

} // namespace

privateChatWindow::privateChatWindow(ChatClient& chat, QByteArray peer, PictureWorker& pictures)
    : chat_(chat), peer_(std::move(peer)), pictures_(pictures) {
    setObjectName(QStringLiteral("privateChatWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    // The peer nickname passes through isolatedText before it enters the window title.
    setWindowTitle(QStringLiteral("Özel Sohbet: ") + isolatedText(QString::fromUtf8(peer_)));
    resize(400, 350);

    // The conversation: lines from the top, a stretch below them.
    history_ = new QWidget;
    history_->setObjectName(QStringLiteral("privateHistory"));
    auto* historyLayout = new QVBoxLayout(history_);
    // The history starts with only this stretch. appendLine relies on it, always inserting before
    // the last layout item, so the lines stay packed at the top.
    historyLayout->addStretch(1);
    scroll_ = new QScrollArea;
    scroll_->setObjectName(QStringLiteral("privateScroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setWidget(history_);
    followNewestLine(scroll_);

    // One sender serves both the drop handler and the picture button. It sends each chosen or
    // dropped file as a private picture to this window's peer.
    auto sendPicture = [this](const QString& path) { chat_.sendImagePrivateMessage(path, peer_); };
    connect(this, &ChatWindowFrame::filesDropped, this,
            [sendPicture](const QList<QUrl>& urls) { handleImageDrop(urls, sendPicture); });

    entry_ = newEnterToSendEntry();
    entry_->setObjectName(QStringLiteral("privateMessageEntry"));
    entry_->setPlaceholderText(QStringLiteral("Mesaj gönder veya resim sürükle..."));
    entry_->setAccessibleName(QStringLiteral("Özel mesaj"));
    // Return in the entry and the send button both run sendLogic.
    entry_->onEnter = [this] { sendLogic(); };
    routeFileDrops(entry_);

    auto* sendButton = new QPushButton(QStringLiteral("Gönder"));
    sendButton->setObjectName(QStringLiteral("privateSendBtn"));
    connect(sendButton, &QPushButton::clicked, this, &privateChatWindow::sendLogic);

    auto* imageButton = new QPushButton;
    imageButton->setObjectName(QStringLiteral("privateImageBtn"));
    imageButton->setIcon(theme::icon(QStringLiteral("fileImage")));
    imageButton->setAccessibleName(QStringLiteral("Resim gönder"));
    imageButton->setToolTip(QStringLiteral("Resim gönder"));
    connect(imageButton, &QPushButton::clicked, this,
            [this, sendPicture] { openImagePicker(this, sendPicture); });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(imageButton);
    buttons->addWidget(sendButton);
    auto* inputRow = new QHBoxLayout;
    inputRow->addWidget(entry_, 1);
    inputRow->addLayout(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scroll_, 1);
    layout->addLayout(inputRow);
}

// The sender's own messages are labelled "Siz", by an exact byte comparison with the client's
// nickname. Other senders are shown under their nickname wrapped in isolatedText.
void privateChatWindow::addMessage(const ChatMessage& message, const QVariant& prepared) {
    const QString displayName = message.Nickname == chat_.userNickname()
                                    ? QStringLiteral("Siz")
                                    : isolatedText(QString::fromUtf8(message.Nickname));
    std::optional<ReceivedPicture> picture;
    if (!message.ImageData.isEmpty()) {
        const PreparedPicture ready = preparedPicture(message, prepared);
        // A picture whose preparation failed is only logged. No line is added for that message.
        if (!ready.error.isEmpty()) {
            logLine(QStringLiteral("Özel resim çözülemedi: ") + ready.error);
            return;
        }
        picture = ready.picture;
    }
    appendLine(buildLine(message, displayName, picture, pictures_));
}

void privateChatWindow::appendLine(QWidget* line) {
    // The cast holds because the constructor gave history_ a QVBoxLayout. count() - 1 is the
    // stretch's index. For example, with 3 lines and the stretch, count is 4, so the new line goes
    // in at index 3, just above the stretch.
    auto* layout = static_cast<QVBoxLayout*>(history_->layout());
    layout->insertWidget(layout->count() - 1, line); // before the closing stretch
    // A child added to a widget that is already visible stays hidden until shown.
    line->show();
}

// As the public window's send: done once written; when the connection ends
// first, the entry keeps the text and the conversation says so.
void privateChatWindow::sendLogic() {
    // sendText is given a sender and an error handler. The sender passes the text, the entry and
    // the completion to the client's sendPrivateText and returns its result. The handler logs the
    // failure and also writes it into the conversation as a system line.
    entry_->sendText(
        [this](const QString& text, enterToSendEntry::SendDone done) {
            return chat_.sendPrivateText(peer_, text, entry_, std::move(done));
        },
        [this](const QString& error) {
            const QString line = QStringLiteral("Özel mesaj gönderilemedi: ") + error;
            logLine(line);
            appendLine(buildSystemLine(line));
        });
}

PrivateChatWindows::PrivateChatWindows(ChatClient& chat, PictureWorker& pictures, QObject* parent)
    : QObject(parent), chat_(chat), pictures_(pictures) {
    // All openedAt_ times are read from this one clock, so they can be compared with each other.
    clock_.start();
    connect(&chat_, &ChatClient::privateMessage, this, &PrivateChatWindows::deliver);
}

void PrivateChatWindows::setIncomingWindowLimit(int windows, std::chrono::milliseconds period) {
    incomingLimit_ = windows;
    incomingPeriod_ = period;
}

PrivateChatWindows::~PrivateChatWindows() {
    // Windows still open are deleted with the registry.
    closeAll();
}

privateChatWindow* PrivateChatWindows::find(const QByteArray& nickname) const {
    // value() gives a null QPointer both for an unknown name and for a window already deleted, so
    // find returns null in both cases.
    return windows_.value(nickname);
}

privateChatWindow* PrivateChatWindows::showPrivateChatWindow(const QByteArray& targetNickname) {
    if (privateChatWindow* window = find(targetNickname)) {
        // Only the minimized bit is cleared, so other state such as maximized is kept. The window
        // is then activated, shown and raised.
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        window->activateWindow();
        window->show();
        window->raise();
        return window;
    }
    // Both handlers pass this window's pointer to forget. A late signal from an old window
    // therefore cannot remove a newer window registered under the same name.
    auto* window = new privateChatWindow(chat_, targetNickname, pictures_);
    windows_.insert(targetNickname, window);
    // Closing forgets the window; a later open builds a new, empty one.
    connect(window, &ChatWindowFrame::closed, this,
            [this, targetNickname, window] { forget(targetNickname, window); });
    connect(window, &QObject::destroyed, this,
            [this, targetNickname, window] { forget(targetNickname, window); });
    // take() removes the waiting list, so each waiting message is replayed once, in the order it
    // was received.
    for (const Held& held : held_.take(targetNickname)) {
        window->addMessage(held.message, held.picture);
    }
    window->show(); // a new window is not asked for the focus
    return window;
}

void PrivateChatWindows::deliver(const QByteArray& peer, const ChatMessage& message,
                                 const QVariant& picture) {
    // Only a message for a peer with no open window can count against the limit. If that peer
    // already has waiting messages, the new one joins them without a window and without another
    // heldBack. If the limit refuses, a waiting list starts and heldBack fires once. If the limit
    // allows, the opening time is recorded before the window is built.
    if (!find(peer)) {
        const auto waiting = held_.find(peer);
        if (waiting != held_.end()) {
            waiting->append({message, picture});
            return;
        }
        if (!mayOpenIncoming()) {
            held_[peer].append({message, picture});
            emit heldBack(peer);
            return;
        }
        openedAt_.push_back(clock_.elapsed());
    }
    showPrivateChatWindow(peer)->addMessage(message, picture);
}

bool PrivateChatWindows::mayOpenIncoming() {
    // Sliding window: times at or before now minus the period are dropped. For example, with limit
    // 5, period 60000 ms and now 70000, periodStart is 10000. Times up to 10000 go, and if 5
    // remain, the answer is no. A limit of 0 refuses every time.
    const qint64 periodStart = clock_.elapsed() - incomingPeriod_.count();
    while (!openedAt_.empty() && openedAt_.front() <= periodStart) {
        openedAt_.pop_front();
    }
    return openedAt_.size() < size_t(incomingLimit_);
}

void PrivateChatWindows::forget(const QByteArray& nickname, const QObject* window) {
    const auto it = windows_.constFind(nickname);
    // The entry is erased only if it is already null or still holds this exact window, so a newer
    // window under the name stays.
    if (it != windows_.cend() && (it.value().isNull() || it.value().data() == window)) {
        windows_.erase(it);
    }
}

void PrivateChatWindows::closeAll() {
    // The map is copied and cleared before any deletion. The forget calls fired by destroyed then
    // find nothing to erase, and the loop does not walk a map that is changing. Deleting a null
    // pointer does nothing.
    const auto windows = windows_.values();
    windows_.clear();
    for (const QPointer<privateChatWindow>& window : windows) {
        delete window.data();
    }
}

} // namespace bw::gui
