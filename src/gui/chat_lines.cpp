#include "gui/chat_lines.h"

#include "base/log.h"
#include "core/chat/base64.h"
#include "core/chat/chat_state.h"
#include "core/chat/nick_colors.h"
#include "gui/gui_thread.h"
#include "gui/image_view.h"
#include "gui/theme.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <mutex>
#include <thread>

namespace bw::gui {

namespace {

std::mutex historyMutex;
QPointer<QWidget> chatHistory;
QPointer<QScrollArea> chatScroll;

struct History {
    QPointer<QWidget> history;
    QPointer<QScrollArea> scroll;
};

History currentHistory() {
    std::lock_guard lock(historyMutex);
    return {chatHistory, chatScroll};
}

// Runs on the GUI thread: appends line at the end of the history, or drops
// it when the history is gone.
void appendLine(const QPointer<QWidget>& history, QWidget* line) {
    if (!history) {
        delete line;
        return;
    }
    auto* layout = static_cast<QVBoxLayout*>(history->layout());
    layout->insertWidget(layout->count() - 1, line); // before the closing stretch
    line->show();
}

void scrollToBottom(const QPointer<QScrollArea>& scroll) {
    if (scroll) {
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    }
}

// Posts the line, waits 50 ms, then posts the scroll. A background task
// waits itself; on the GUI thread (the block actions) a timer waits instead,
// so that the window never stalls.
template <typename Build> void addLine(Build build) {
    QCoreApplication* app = QCoreApplication::instance();
    const History target = currentHistory();
    if (!app || !target.history) {
        return; // no window, or the application is already gone
    }
    runOnGui(app, [history = target.history, build] {
        if (history) {
            appendLine(history, build());
        }
    });
    if (QThread::currentThread() == app->thread()) {
        QTimer::singleShot(50, app, [] { scrollToBottom(currentHistory().scroll); });
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    runOnGui(QCoreApplication::instance(),
             [scroll = currentHistory().scroll] { scrollToBottom(scroll); });
}

} // namespace

QLabel* chatLineLabel(const QString& html, const QString& plain) {
    auto* label = new QLabel;
    label->setTextFormat(Qt::RichText);
    label->setText(html);
    label->setWordWrap(false);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAccessibleName(plain);
    label->setObjectName(QStringLiteral("chatLine"));
    return label;
}

DecodedPicture decodePicture(const QByteArray& bytes) {
    DecodedPicture picture;
    picture.full = QImage::fromData(bytes); // the format comes from the bytes
    // Sharp on screens of up to three device pixels per unit.
    const int iconPixels = 3 * theme::kInlineIconSize;
    picture.icon = picture.full.width() > iconPixels || picture.full.height() > iconPixels
                       ? picture.full.scaled(iconPixels, iconPixels, Qt::KeepAspectRatio,
                                             Qt::SmoothTransformation)
                       : picture.full;
    return picture;
}

QPushButton* makeImageButton(const DecodedPicture& picture, const QString& nickname,
                             int viewerMinimumSize) {
    auto* button = new QPushButton;
    button->setObjectName(QStringLiteral("imageButton"));
    button->setIcon(QIcon(QPixmap::fromImage(picture.icon)));
    button->setIconSize(QSize(theme::kInlineIconSize, theme::kInlineIconSize));
    button->setAccessibleName(QStringLiteral("Resim: ") + nickname);
    button->setToolTip(QStringLiteral("Resmi büyüt"));
    QObject::connect(button, &QPushButton::clicked, button,
                     [full = picture.full, viewerMinimumSize] {
                         showImagePopup(QPixmap::fromImage(full), viewerMinimumSize);
                     });
    return button;
}

void setChatHistory(QWidget* history, QScrollArea* scroll) {
    std::lock_guard lock(historyMutex);
    chatHistory = history;
    chatScroll = scroll;
}

QString timeRunText(qint64 timestamp) {
    return QStringLiteral("[%1] ").arg(
        QDateTime::fromSecsSinceEpoch(timestamp).toLocalTime().toString(QStringLiteral("HH:mm")));
}

QString chatLineHtml(const ChatMessage& message, const QString& displayName,
                     const QString& nameSuffix, const QString* messageText, QString* plain) {
    const QString time = timeRunText(message.Timestamp);
    const QString color = theme::color(getColorForNick(message.Nickname)).name();
    QString html = QStringLiteral("<span style=\"white-space:pre\">"
                                  "<span style=\"color:%1\">%2</span>"
                                  "<b style=\"color:%3\">%4</b>")
                       .arg(theme::color(QStringLiteral("disabled")).name(), time.toHtmlEscaped(),
                            color, (displayName + nameSuffix).toHtmlEscaped());
    *plain = time + displayName + nameSuffix;
    if (messageText) {
        html += (*messageText).toHtmlEscaped();
        *plain += *messageText;
    }
    html += QStringLiteral("</span>");
    return html;
}

void AdChatMessage(const ChatMessage& message) {
    if (chatState().isUserBlocked(message.Nickname)) {
        return;
    }
    const QString name = QString::fromUtf8(message.Nickname);
    if (message.Type == "image") {
        auto decoded = decodeBase64Strict(message.ImageData);
        if (!decoded) {
            logLine(QStringLiteral("Resim Base64'ten çözülemedi: ") + decoded.error().message);
            return;
        }
        const DecodedPicture picture = decodePicture(*decoded);
        addLine([message, name, picture] {
            QString plain;
            const QString html = chatLineHtml(message, name, QString(), nullptr, &plain);
            auto* line = new QWidget;
            line->setObjectName(QStringLiteral("imageLine"));
            auto* box = new QVBoxLayout(line);
            box->setContentsMargins(theme::kPadding, theme::kPadding, theme::kPadding,
                                    theme::kPadding);
            box->setSpacing(theme::kPadding);
            box->addWidget(chatLineLabel(html, plain));
            box->addWidget(makeImageButton(picture, name, 200), 0, Qt::AlignLeft);
            return line;
        });
        return;
    }
    if (message.Type == "private_message") {
        return;
    }
    const QString text = QStringLiteral(": ") + QString::fromUtf8(message.Message);
    addLine([message, name, text] {
        QString plain;
        const QString html = chatLineHtml(message, name, QString(), &text, &plain);
        return static_cast<QWidget*>(chatLineLabel(html, plain));
    });
}

void addSystemMessage(const QString& text) {
    addLine([text] {
        auto* label = new QLabel(text);
        label->setObjectName(QStringLiteral("systemLine"));
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(false);
        QFont font = label->font();
        font.setItalic(true);
        label->setFont(font);
        return static_cast<QWidget*>(label);
    });
}

void showImagePopup(const QPixmap& picture, int minimumSize) {
    auto* window = new QWidget;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(QStringLiteral("imageViewer"));
    window->setWindowTitle(QStringLiteral("Resim Görüntüleyici"));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new ImageView(picture);
    view->setMinimumSize(minimumSize, minimumSize);
    layout->addWidget(view);
    window->resize(600, 600);
    window->show();
}

} // namespace bw::gui
