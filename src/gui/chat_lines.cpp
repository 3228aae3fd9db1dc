/*
 * Builds the widgets of the public chat history: rich-text labels for text lines, and image lines
 * with a button for the picture. A picture is first prepared by prepareChatPicture, which decodes
 * the Base64 strictly and reads only the size from its header. The pixels are decoded later,
 * bounded in size, on PictureWorker's single-thread pool, and a QFutureWatcher owned by the widget
 * that asked hands the result back on that widget's thread. Pictures whose header size exceeds
 * kMaxPicturePixels are never decoded.
 */
#include "gui/chat_lines.h"

#include "base/log.h"
#include "core/chat/base64.h"
#include "core/chat/nick_colors.h"
#include "core/chat/outside_text.h"
#include "gui/image_view.h"
#include "gui/plain_text.h"
#include "gui/theme.h"

#include <QBuffer>
#include <QDateTime>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QPromise>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <memory>

namespace bw::gui {

void followNewestLine(QScrollArea* scroll) {
    QScrollBar* bar = scroll->verticalScrollBar();
    // Each time the content's height changes the range grows, and the bar jumps to the new
    // maximum.
    QObject::connect(bar, &QScrollBar::rangeChanged, bar,
                     [bar](int, int maximum) { bar->setValue(maximum); });
}

QLabel* chatLineLabel(const QString& html, const QString& plain) {
    auto* label = new QLabel;
    // Setting rich text explicitly keeps Qt from guessing the format of the HTML.
    label->setTextFormat(Qt::RichText);
    label->setText(html);
    label->setWordWrap(false);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAccessibleName(plain);
    label->setObjectName(QStringLiteral("chatLine"));
    return label;
}

PictureWorker::PictureWorker() {
    // With a single thread, decodes run one at a time in the order they were started.
    pool_.setMaxThreadCount(1);
}

void PictureWorker::decodeFor(QObject* owner, const QByteArray& bytes, const QSize& bound,
                              std::function<void(const QImage&)> show) {
    // The promise is shared by the pool task and the watcher. It is started before setFuture, so
    // the watcher sees a running future.
    auto promise = std::make_shared<QPromise<QImage>>();
    promise->start();
    // The watcher is a child of owner and dies with it, which triggers the cancel below. The owner
    // is also the finished handler's context, so show runs on owner's thread and never after owner
    // is gone.
    auto* watcher = new QFutureWatcher<QImage>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner,
                     [watcher, show = std::move(show)] {
                         // A decode cancelled before it started adds no result, so show is
                         // skipped.
                         if (watcher->future().resultCount() > 0) {
                             show(watcher->result());
                         }
                         watcher->deleteLater();
                     });
    QObject::connect(watcher, &QObject::destroyed, [future = promise->future()]() mutable {
        future.cancel(); // the owner went first: not worth decoding
    });
    watcher->setFuture(promise->future());
    // finish() runs even when cancelled, so finished always fires and the watcher is deleted.
    pool_.start([promise, bytes, bound] {
        if (!promise->isCanceled()) {
            promise->addResult(decodePicture(bytes, bound));
        }
        promise->finish();
    });
}

bool isTooLarge(const QSize& size) {
    // The product is widened to 64 bits, so 70000 × 70000 does not overflow int. 8192 × 8192
    // equals the limit exactly and is still shown.
    return qint64(size.width()) * size.height() > kMaxPicturePixels;
}

QImage decodePicture(const QByteArray& bytes, const QSize& bound) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer); // the format comes from the bytes
    // Only the header is read here. The size is invalid when the format does not give one.
    const QSize size = reader.size();
    if (size.isValid()) {
        if (isTooLarge(size)) {
            return {};
        }
        if (size.width() > bound.width() || size.height() > bound.height()) {
            // Formats that can (JPEG) decode straight to the smaller size.
            reader.setScaledSize(size.scaled(bound, Qt::KeepAspectRatio).expandedTo({1, 1}));
        }
    }
    QImage image = reader.read(); // within Qt's allocation limit
    // This catches formats that ignore setScaledSize or give no size in the header. A failed read
    // yields a null image, 0 × 0, which is skipped.
    if (image.width() > bound.width() || image.height() > bound.height()) {
        image = image.scaled(bound, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

QWidget* makeImageButton(const ReceivedPicture& picture, const QString& nickname,
                         int viewerMinimumSize, PictureWorker& worker) {
    // Only a valid header size can be judged. Bytes with no readable size still get a button.
    if (picture.size.isValid() && isTooLarge(picture.size)) {
        auto* label = new QLabel;
        label->setObjectName(QStringLiteral("pictureTooLarge"));
        setPlainText(label, QStringLiteral("Resim çok büyük, gösterilmiyor (%1 × %2 piksel)")
                                .arg(picture.size.width())
                                .arg(picture.size.height()));
        return label;
    }
    auto* button = new QPushButton;
    button->setObjectName(QStringLiteral("imageButton"));
    button->setIconSize(QSize(theme::kInlineIconSize, theme::kInlineIconSize));
    button->setAccessibleName(QStringLiteral("Resim: ") + nickname);
    button->setToolTip(QStringLiteral("Resmi büyüt"));
    // Sharp on screens of up to three device pixels per unit.
    const int iconPixels = 3 * theme::kInlineIconSize;
    // The button owns the decode, so a line deleted first cancels it.
    worker.decodeFor(
        button, picture.bytes, QSize(iconPixels, iconPixels),
        [button](const QImage& icon) { button->setIcon(QIcon(QPixmap::fromImage(icon))); });
    QObject::connect(button, &QPushButton::clicked, button,
                     [bytes = picture.bytes, viewerMinimumSize, &worker] {
                         showImagePopup(bytes, worker, viewerMinimumSize);
                     });
    return button;
}

QString timeRunText(qint64 timestamp) {
    return QStringLiteral("[%1] ").arg(
        QDateTime::fromSecsSinceEpoch(timestamp).toLocalTime().toString(QStringLiteral("HH:mm")));
}

QString chatLineHtml(const ChatMessage& message, const QString& displayName,
                     const QString& nameSuffix, const QString* messageText, QString* plain) {
    const QString time = timeRunText(message.Timestamp);
    const QString color = theme::color(getColorForNick(message.Nickname)).name();
    // Every run is HTML-escaped. white-space:pre keeps spaces, and the name's colour follows its
    // nickname.
    QString html = QStringLiteral("<span style=\"white-space:pre\">"
                                  "<span style=\"color:%1\">%2</span>"
                                  "<b style=\"color:%3\">%4</b>")
                       .arg(theme::color(QStringLiteral("disabled")).name(), time.toHtmlEscaped(),
                            color, (displayName + nameSuffix).toHtmlEscaped());
    *plain = time + displayName + nameSuffix;
    // plain must not be null. It gets the same runs without markup.
    if (messageText) {
        html += (*messageText).toHtmlEscaped();
        *plain += *messageText;
    }
    html += QStringLiteral("</span>");
    return html;
}

QVariant prepareChatPicture(const QByteArray& imageData) {
    PreparedPicture prepared;
    auto decoded = decodeBase64Strict(imageData);
    if (!decoded) {
        prepared.error = decoded.error().message;
    } else {
        prepared.picture.bytes = *decoded;
        // The buffer reads prepared.picture.bytes in place, and only the header is parsed.
        QBuffer buffer(&prepared.picture.bytes);
        buffer.open(QIODevice::ReadOnly);
        prepared.picture.size = QImageReader(&buffer).size(); // the header only
    }
    return QVariant::fromValue(prepared);
}

PreparedPicture preparedPicture(const ChatMessage& message, const QVariant& prepared) {
    // An empty QVariant, such as the default argument, means no preparer ran, so the picture is
    // prepared here on the calling thread.
    if (prepared.canConvert<PreparedPicture>()) {
        return prepared.value<PreparedPicture>();
    }
    return prepareChatPicture(message.ImageData).value<PreparedPicture>();
}

namespace {

QWidget* publicPictureLine(const ChatMessage& message, const QString& name, PictureWorker& worker,
                           const QVariant& prepared) {
    const PreparedPicture ready = preparedPicture(message, prepared);
    if (!ready.error.isEmpty()) {
        logLine(QStringLiteral("Resim Base64'ten çözülemedi: ") + ready.error);
        return nullptr;
    }
    QString plain;
    const QString html = chatLineHtml(message, name, QString(), nullptr, &plain);
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("imageLine"));
    auto* box = new QVBoxLayout(line);
    box->setContentsMargins(theme::kPadding, theme::kPadding, theme::kPadding, theme::kPadding);
    box->setSpacing(theme::kPadding);
    box->addWidget(chatLineLabel(html, plain));
    // 200 is the viewer's minimum side, the same as showImagePopup's default.
    box->addWidget(makeImageButton(ready.picture, name, 200, worker), 0, Qt::AlignLeft);
    return line;
}

QWidget* publicTextLine(const ChatMessage& message, const QString& name) {
    const QString text = QStringLiteral(": ") + isolatedText(QString::fromUtf8(message.Message));
    QString plain;
    const QString html = chatLineHtml(message, name, QString(), &text, &plain);
    return chatLineLabel(html, plain);
}

} // namespace

QWidget* buildPublicLine(const ChatMessage& message, PictureWorker& worker,
                         const QVariant& prepared) {
    const QString name = isolatedText(QString::fromUtf8(message.Nickname));
    // Every kind is listed with no default, so the compiler can flag a new kind left out. Kinds
    // other than chat, history and image give null.
    switch (message.kind()) {
    case ChatMessage::Kind::Image:
        return publicPictureLine(message, name, worker, prepared);
    case ChatMessage::Kind::Chat:
    case ChatMessage::Kind::History:
        return publicTextLine(message, name);
    case ChatMessage::Kind::PrivateMessage: // never enters the public history
    case ChatMessage::Kind::Unknown:
    case ChatMessage::Kind::Login:
    case ChatMessage::Kind::Join:
    case ChatMessage::Kind::Leave:
    case ChatMessage::Kind::UserList:
    case ChatMessage::Kind::Block:
    case ChatMessage::Kind::Unblock:
    case ChatMessage::Kind::BlockedBy:
    case ChatMessage::Kind::SystemError:
        break;
    }
    return nullptr;
}

QLabel* buildSystemLine(const QString& text) {
    auto* label = new QLabel;
    label->setObjectName(QStringLiteral("systemLine"));
    setPlainText(label, text);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(false);
    QFont font = label->font();
    font.setItalic(true);
    label->setFont(font);
    return label;
}

void showImagePopup(const QByteArray& bytes, PictureWorker& worker, int minimumSize) {
    auto* window = new QWidget;
    // Closing deletes the window and the view. Because the view owns the decode, closing early
    // cancels it.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(QStringLiteral("imageViewer"));
    window->setWindowTitle(QStringLiteral("Resim Görüntüleyici"));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new ImageView;
    view->setObjectName(QStringLiteral("imageView"));
    view->setMinimumSize(minimumSize, minimumSize);
    layout->addWidget(view);
    window->resize(600, 600);
    window->show();
    // Never more pixels than the screen can show.
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    // The bound is in device pixels, so 1920 × 1080 at ratio 2 gives 3840 × 2160. With no screen
    // at all, the bound is 4096 × 4096.
    const QSize bound = screen ? screen->size() * screen->devicePixelRatio() : QSize(4096, 4096);
    worker.decodeFor(view, bytes, bound, [view](const QImage& picture) {
        view->setPicture(QPixmap::fromImage(picture));
    });
}

} // namespace bw::gui
