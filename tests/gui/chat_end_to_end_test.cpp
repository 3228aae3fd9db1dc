// The public chat window and a second client on the local chat server of
// brambleway-server.

#include "core/chat/chat_connection.h"
#include "core/chat/chat_server_host.h"
#include "core/chat/chat_session.h"
#include "core/chat/nick_colors.h"
#include "gui/chat_lines.h"
#include "gui/chat_window.h"
#include "gui/theme.h"
#include "test_support.h"

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace bw;

TEST(ChatEndToEnd, WindowAndTestClientChatThroughTheLocalServer) {
    test::TempGameFolder folder;
    test::ServerProcess server(folder.path(), {"--chat-users", folder.path() + "/users.json"});
    ASSERT_TRUE(server.ok());
    const QString host = QStringLiteral("127.0.0.1:%1").arg(server.port("chat"));
    setChatServerHost(host);

    auto other = ChatConnection::dial(host).value();
    ChatMessage login;
    login.Type = "login";
    login.Nickname = "ikinci";
    ASSERT_TRUE(other->send(login).has_value());
    ASSERT_EQ(other->read().value().Type, "user_list");

    gui::showChatWindow(*qApp);
    QWidget* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == "chatWindow") {
            window = w;
        }
    }
    ASSERT_NE(window, nullptr);
    window->findChild<QLineEdit*>("nicknameEntry")->setText("birinci");
    window->findChild<QPushButton*>("connectBtn")->click();
    window->findChild<QDialog*>("loginDialog")->findChild<QPushButton*>("loginConfirm")->click();
    auto* list = window->findChild<QListWidget*>("userList");
    ASSERT_TRUE(test::waitUntil([list] { return list->count() == 2; }));
    EXPECT_EQ(list->item(0)->text(), "ikinci");
    EXPECT_EQ(list->item(1)->text(), "birinci");
    EXPECT_EQ(other->read().value().Type, "join");

    // Public text from the window, echoed to both.
    auto* entry = window->findChild<QLineEdit*>("messageEntry");
    entry->setText("merhaba");
    QTest::keyClick(entry, Qt::Key_Return);
    const ChatMessage echo = other->read().value();
    EXPECT_EQ(echo.Message, "merhaba");
    EXPECT_EQ(echo.Nickname, "birinci");

    // A picture from the test client.
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    ChatMessage picture;
    picture.Type = "image";
    picture.Nickname = "ikinci";
    picture.ImageData = png.toBase64();
    picture.ImageFormat = "png";
    ASSERT_TRUE(other->send(picture).has_value());

    auto* history = window->findChild<QWidget*>("chatHistory");
    ASSERT_TRUE(test::waitUntil(
        [history] { return !history->findChildren<QPushButton*>("imageButton").isEmpty(); }));
    QLabel* textLine = nullptr;
    for (QLabel* label : history->findChildren<QLabel*>("chatLine")) {
        if (label->accessibleName().endsWith("birinci: merhaba")) {
            textLine = label;
        }
    }
    ASSERT_NE(textLine, nullptr);
    EXPECT_EQ(textLine->accessibleName(), gui::timeRunText(echo.Timestamp) + "birinci: merhaba");
    EXPECT_TRUE(textLine->text().contains(gui::theme::color(getColorForNick("birinci")).name()));

    history->findChildren<QPushButton*>("imageButton").first()->click();
    bool viewerOpen = false;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        viewerOpen = viewerOpen || (w->objectName() == "imageViewer" && w->isVisible());
    }
    EXPECT_TRUE(viewerOpen);

    window->close();
    other->close();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        w->close();
    }
}
