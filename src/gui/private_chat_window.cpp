#include "gui/private_chat_window.h"

#include "base/log.h"
#include "core/chat/base64.h"
#include "core/chat/chat_state.h"
#include "core/chat/image_messages.h"
#include "gui/chat_lines.h"
#include "gui/chat_window_frame.h"
#include "gui/enter_to_send_entry.h"
#include "gui/gui_thread.h"
#include "gui/image_sending.h"
#include "gui/theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QVBoxLayout>
#include <optional>

namespace bw::gui {

namespace {

// Runs on the GUI thread: the line of message, shown under displayName.
QWidget* buildLine(const ChatMessage& message, const QString& displayName,
                   const std::optional<DecodedPicture>& picture) {
    QString plain;
    if (!picture) {
        const QString text = QString::fromUtf8(message.Message);
        return chatLineLabel(
            chatLineHtml(message, displayName, QStringLiteral(": "), &text, &plain), plain);
    }
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("imageLine"));
    auto* box = new QVBoxLayout(line);
    box->setContentsMargins(0, 0, 0, 0);
    auto* nickLabel = chatLineLabel(
        chatLineHtml(message, displayName, QStringLiteral(":"), nullptr, &plain), plain);
    box->addWidget(nickLabel);
    box->addWidget(makeImageButton(*picture, QString::fromUtf8(message.Nickname), 150), 0,
                   Qt::AlignLeft);
    return line;
}

PrivateChatWindows::Record buildPrivateChatWindow(const QByteArray& nickname) {
    auto record = std::make_shared<privateChatWindow>();
    record->peer = nickname;

    auto* window = new ChatWindowFrame;
    window->setObjectName(QStringLiteral("privateChatWindow"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Özel Sohbet: ") + QString::fromUtf8(nickname));
    window->resize(400, 350);
    window->setAcceptDrops(true);

    // The conversation: lines from the top, a stretch below them.
    auto* history = new QWidget;
    history->setObjectName(QStringLiteral("privateHistory"));
    auto* historyLayout = new QVBoxLayout(history);
    historyLayout->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("privateScroll"));
    scroll->setWidgetResizable(true);
    scroll->setWidget(history);
    // The history only grows by lines: follow it to the bottom as it grows.
    QScrollBar* bar = scroll->verticalScrollBar();
    QObject::connect(bar, &QScrollBar::rangeChanged, bar,
                     [bar](int, int maximum) { bar->setValue(maximum); });

    window->onDrop = [nickname](const QList<QUrl>& dropped) {
        handleImageDrop(
            dropped, [nickname](const QString& path) { sendImagePrivateMessage(path, nickname); });
    };

    auto* entry = newEnterToSendEntry();
    entry->setObjectName(QStringLiteral("privateMessageEntry"));
    entry->setPlaceholderText(QStringLiteral("Mesaj gönder veya resim sürükle..."));
    entry->setAccessibleName(QStringLiteral("Özel mesaj"));
    entry->onEnter = [entry, nickname] { sendLogic(entry, nickname); };

    auto* sendButton = new QPushButton(QStringLiteral("Gönder"));
    sendButton->setObjectName(QStringLiteral("privateSendBtn"));
    QObject::connect(sendButton, &QPushButton::clicked, entry,
                     [entry, nickname] { sendLogic(entry, nickname); });

    auto* imageButton = new QPushButton;
    imageButton->setObjectName(QStringLiteral("privateImageBtn"));
    imageButton->setIcon(theme::icon(QStringLiteral("fileImage")));
    imageButton->setAccessibleName(QStringLiteral("Resim gönder"));
    imageButton->setToolTip(QStringLiteral("Resim gönder"));
    QObject::connect(imageButton, &QPushButton::clicked, window, [window, nickname] {
        openImagePicker(
            window, [nickname](const QString& path) { sendImagePrivateMessage(path, nickname); });
    });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(imageButton);
    buttons->addWidget(sendButton);
    auto* inputRow = new QHBoxLayout;
    inputRow->addWidget(entry, 1);
    inputRow->addLayout(buttons);
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(scroll, 1);
    layout->addLayout(inputRow);

    // Closing forgets the window; a later open builds a new, empty one.
    const privateChatWindow* self = record.get();
    window->onClose = [nickname, self] { privateChatWindows().remove(nickname, self); };
    QObject::connect(window, &QObject::destroyed,
                     [nickname, self] { privateChatWindows().remove(nickname, self); });

    record->window = window;
    record->history = history;
    record->scroll = scroll;
    return record;
}

} // namespace

void privateChatWindow::addMessage(const ChatMessage& message, quint64 order) const {
    const QString displayName = message.Nickname == chatState().userNickname()
                                    ? QStringLiteral("Siz")
                                    : QString::fromUtf8(message.Nickname);
    std::optional<DecodedPicture> picture;
    if (!message.ImageData.isEmpty()) {
        auto decoded = decodeBase64Strict(message.ImageData);
        if (!decoded) {
            logLine(QStringLiteral("Özel resim çözülemedi: ") + decoded.error().message);
            return;
        }
        picture = decodePicture(*decoded);
    }
    runOnGui(QCoreApplication::instance(),
             [history = history, scroll = scroll, message, displayName, picture, order] {
                 if (!history) {
                     return;
                 }
                 QWidget* line = buildLine(message, displayName, picture);
                 line->setProperty("receivedOrder", order);
                 auto* layout = static_cast<QVBoxLayout*>(history->layout());
                 int at = layout->count() - 1; // before the closing stretch
                 while (order != 0 && at > 0) {
                     const QWidget* before = layout->itemAt(at - 1)->widget();
                     if (!before || before->property("receivedOrder").toULongLong() <= order) {
                         break;
                     }
                     --at;
                 }
                 layout->insertWidget(at, line);
                 line->show();
                 if (scroll) {
                     scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
                 }
             });
}

PrivateChatWindows::Record PrivateChatWindows::find(const QByteArray& nickname) const {
    std::lock_guard lock(mutex_);
    return windows_.value(nickname);
}

std::pair<PrivateChatWindows::Record, bool>
PrivateChatWindows::findOrAdd(const QByteArray& nickname, const std::function<Record()>& build) {
    std::lock_guard lock(mutex_);
    if (Record found = windows_.value(nickname)) {
        return {found, false};
    }
    Record made = build();
    windows_.insert(nickname, made);
    return {made, true};
}

void PrivateChatWindows::remove(const QByteArray& nickname, const privateChatWindow* record) {
    std::lock_guard lock(mutex_);
    const auto it = windows_.constFind(nickname);
    if (it != windows_.cend() && it.value().get() == record) {
        windows_.erase(it);
    }
}

qsizetype PrivateChatWindows::size() const {
    std::lock_guard lock(mutex_);
    return windows_.size();
}

PrivateChatWindows& privateChatWindows() {
    static PrivateChatWindows registry;
    return registry;
}

void showPrivateChatWindow(QApplication& a, const QByteArray& targetNickname) {
    if (QThread::currentThread() != a.thread()) {
        runOnGui(&a, [&a, targetNickname] { showPrivateChatWindow(a, targetNickname); });
        return;
    }
    const auto [record, built] = privateChatWindows().findOrAdd(
        targetNickname, [&targetNickname] { return buildPrivateChatWindow(targetNickname); });
    QWidget* window = record->window;
    if (!window) {
        return;
    }
    if (built) {
        window->show(); // a new window is not asked for the focus
        return;
    }
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

bool deliverToPrivateWindow(const QByteArray& peer, const ChatMessage& message, quint64 order) {
    const PrivateChatWindows::Record record = privateChatWindows().find(peer);
    if (!record) {
        return false;
    }
    record->addMessage(message, order);
    return true;
}

void sendLogic(QLineEdit* entry, const QByteArray& targetNickname) {
    const QString text = entry->text().trimmed();
    if (text.isEmpty()) {
        return;
    }
    const auto session = chatState().session();
    if (!session.chatConn) {
        return;
    }
    ChatMessage message;
    message.Type = "private_message";
    message.Nickname = session.userNickname;
    message.Target = targetNickname;
    message.Message = text.toUtf8();
    if (auto sent = session.chatConn->send(message); !sent) {
        logLine(QStringLiteral("Özel mesaj gönderilemedi: ") + sent.error().message);
        return;
    }
    entry->clear();
}

} // namespace bw::gui
