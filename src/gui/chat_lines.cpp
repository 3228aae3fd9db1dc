#include "gui/chat_lines.h"

#include "core/chat/base64.h"
#include "core/chat/nick_colors.h"
#include "base/log.h"
#include "gui/image_view.h"
#include "gui/plain_text.h"
#include "gui/theme.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace bw::gui {

void followNewestLine(QScrollArea* scroll) {
    QScrollBar* bar = scroll->verticalScrollBar();
    QObject::connect(bar, &QScrollBar::rangeChanged, bar,
                     [bar](int, int maximum) { bar->setValue(maximum); });
}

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

QVariant prepareChatPicture(const QByteArray& imageData) {
    PreparedPicture prepared;
    auto decoded = decodeBase64Strict(imageData);
    if (!decoded) {
        prepared.error = decoded.error().message;
    } else {
        prepared.picture = decodePicture(*decoded);
    }
    return QVariant::fromValue(prepared);
}

PreparedPicture preparedPicture(const ChatMessage& message, const QVariant& prepared) {
    if (prepared.canConvert<PreparedPicture>()) {
        return prepared.value<PreparedPicture>();
    }
    return prepareChatPicture(message.ImageData).value<PreparedPicture>();
}

QWidget* buildPublicLine(const ChatMessage& message, const QVariant& prepared) {
    const QString name = QString::fromUtf8(message.Nickname);
    if (message.Type == "image") {
        const PreparedPicture ready = preparedPicture(message, prepared);
        if (!ready.error.isEmpty()) {
            logLine(QStringLiteral("Resim Base64'ten çözülemedi: ") + ready.error);
            return nullptr;
        }
        const DecodedPicture& picture = ready.picture;
        QString plain;
        const QString html = chatLineHtml(message, name, QString(), nullptr, &plain);
        auto* line = new QWidget;
        line->setObjectName(QStringLiteral("imageLine"));
        auto* box = new QVBoxLayout(line);
        box->setContentsMargins(theme::kPadding, theme::kPadding, theme::kPadding, theme::kPadding);
        box->setSpacing(theme::kPadding);
        box->addWidget(chatLineLabel(html, plain));
        box->addWidget(makeImageButton(picture, name, 200), 0, Qt::AlignLeft);
        return line;
    }
    if (message.Type != "chat" && message.Type != "history") {
        return nullptr; // private messages never enter the public history
    }
    const QString text = QStringLiteral(": ") + QString::fromUtf8(message.Message);
    QString plain;
    const QString html = chatLineHtml(message, name, QString(), &text, &plain);
    return chatLineLabel(html, plain);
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
