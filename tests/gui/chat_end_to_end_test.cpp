// The public chat window and a second client on the local chat server of
// brambleway-server.

#include "blocking_chat_connection.h"
#include "core/chat/chat_client.h"
#include "core/chat/nick_colors.h"
#include "gui/app_services.h"
#include "gui/chat_lines.h"
#include "gui/chat_window.h"
#include "gui/chat_window_frame.h"
#include "gui/theme.h"
#include "online_list.h"
#include "test_support.h"

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace bw;

// ikinci logs in over a raw connection before the window opens, so the window's login must end
// with two listed users, ikinci first. The raw client's next message after its own user_list is
// then birinci's join.
TEST(ChatEndToEnd, WindowAndTestClientChatThroughTheLocalServer) {
    gui::AppServices services{test::folderWithoutGameFiles()};
    test::TempGameFolder folder;
    // The server gets the temporary folder and a users file inside it; ok() must hold before the
    // chat port is looked up.
    test::ServerProcess server(folder.path(), {"--chat-users", folder.path() + "/users.json"});
    ASSERT_TRUE(server.ok());
    const QString host = QStringLiteral("127.0.0.1:%1").arg(server.port("chat"));
    services.chatClient().setChatServerHost(host);

    auto other = ChatConnection::dial(host).value();
    ChatMessage login;
    login.Type = "login";
    login.Nickname = "ikinci";
    ASSERT_TRUE(other->send(login).has_value());
    // The assertion relies on user_list being the first message the server sends back after a
    // login.
    ASSERT_EQ(other->next().value().Type, "user_list");

    QWidget* window = gui::showChatWindow(services);
    window->findChild<QLineEdit*>("nicknameEntry")->setText("birinci");
    window->findChild<QPushButton*>("connectBtn")->click();
    // The login dialog is looked up only after the connect click, as a child of the window; its
    // confirm button starts the login.
    window->findChild<QDialog*>("loginDialog")->findChild<QPushButton*>("loginConfirm")->click();
    // Two rows mean the server accepted birinci and the window has read the user list.
    ASSERT_TRUE(test::waitUntil([window] { return test::listedUsers(window).size() == 2; }));
    EXPECT_EQ(test::listedUsers(window), QStringList({"ikinci", "birinci"}));
    EXPECT_EQ(other->next().value().Type, "join");

    // Public text from the window, echoed to both.
    auto* entry = window->findChild<QLineEdit*>("messageEntry");
    entry->setText("merhaba");
    QTest::keyClick(entry, Qt::Key_Return);
    // next() waits for the server's echo, which carries the nickname the window logged in with and
    // the server's timestamp.
    const ChatMessage echo = other->next().value();
    EXPECT_EQ(echo.Message, "merhaba");
    EXPECT_EQ(echo.Nickname, "birinci");

    // A picture from the test client.
    QImage image(16, 16, QImage::Format_RGB32);
    // A 16x16 blue image is encoded as PNG in memory and sent base64-encoded, with its format
    // named separately.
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
    // An imageButton appears in the history only once the picture has arrived and been drawn.
    ASSERT_TRUE(test::waitUntil(
        [history] { return !history->findChildren<QPushButton*>("imageButton").isEmpty(); }));
    QLabel* textLine = nullptr;
    // If several lines match, the last one found is kept.
    for (QLabel* label : history->findChildren<QLabel*>("chatLine")) {
        if (label->accessibleName().endsWith("birinci: merhaba")) {
            textLine = label;
        }
    }
    ASSERT_NE(textLine, nullptr);
    // The accessible name is the time text built from the server's timestamp, followed by "nick:
    // text", so the window shows the server's time, not its own.
    EXPECT_EQ(textLine->accessibleName(), gui::timeRunText(echo.Timestamp) + "birinci: merhaba");
    // The visible text holds the theme colour's name for the nickname, e.g. a "#rrggbb" string.
    EXPECT_TRUE(textLine->text().contains(gui::theme::color(getColorForNick("birinci")).name()));

    history->findChildren<QPushButton*>("imageButton").first()->click();
    bool viewerOpen = false;
    // The viewer is a separate top-level window, not a child of the history, so it is searched for
    // among all top-level widgets.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        viewerOpen = viewerOpen || (w->objectName() == "imageViewer" && w->isVisible());
    }
    EXPECT_TRUE(viewerOpen);

    window->close();
    other->close();
    // Closes whatever is still open, such as the image viewer.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        w->close();
    }
}

namespace {

// The local chat server, the public window logged in as "birinci" and a
// second client "ikinci" on the launcher's own connection.
class PrivateEndToEnd : public testing::Test {
  protected:
    gui::AppServices services{test::folderWithoutGameFiles()};
    // Order matters: server, host, ikinci, then the window. The join is read last because ikinci
    // only sees birinci's join once the window has logged in.
    void SetUp() override {
        server = std::make_unique<test::ServerProcess>(
            folder.path(), QStringList{"--chat-users", folder.path() + "/users.json"});
        ASSERT_TRUE(server->ok());
        host = QStringLiteral("127.0.0.1:%1").arg(server->port("chat"));
        services.chatClient().setChatServerHost(host);
        other = connectOther();
        openWindow();
        EXPECT_EQ(read().Type, "join");
    }
    void TearDown() override {
        // Windows close before ikinci disconnects.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            w->close();
        }
        if (other) {
            other->close();
        }
    }
    // Also used to reconnect ikinci after a close; the server answers each login with user_list
    // first.
    std::shared_ptr<ChatConnection> connectOther() {
        auto connection = ChatConnection::dial(host).value();
        ChatMessage login;
        login.Type = "login";
        login.Nickname = "ikinci";
        EXPECT_TRUE(connection->send(login).has_value());
        EXPECT_EQ(connection->next().value().Type, "user_list");
        return connection;
    }
    // The window is found among visible top-level widgets named chatWindow; if several match, the
    // last one in the list wins. The same steps serve the first login and a re-login after the
    // window closes.
    void openWindow() {
        gui::showChatWindow(services);
        window = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == "chatWindow" && w->isVisible()) {
                window = w;
            }
        }
        ASSERT_NE(window, nullptr);
        window->findChild<QLineEdit*>("nicknameEntry")->setText("birinci");
        window->findChild<QPushButton*>("connectBtn")->click();
        window->findChild<QDialog*>("loginDialog")
            ->findChild<QPushButton*>("loginConfirm")
            ->click();
        ASSERT_TRUE(test::waitUntil([this] { return test::listedUsers(window).size() == 2; }));
    }
    // The next message that ikinci receives, past the history of a login.
    ChatMessage read() {
        // Messages of type history are skipped. If next() fails, the failure is recorded and an
        // empty ChatMessage is returned, so the caller's checks fail rather than stop the test.
        for (;;) {
            auto m = other->next();
            EXPECT_TRUE(m.has_value());
            if (!m || m->Type != "history") {
                return m.value_or(ChatMessage{});
            }
        }
    }
    // An empty target means a public message.
    void otherSends(QByteArray type, QByteArray text, QByteArray target = {}) {
        ChatMessage m;
        m.Type = std::move(type);
        m.Nickname = "ikinci";
        m.Message = std::move(text);
        m.Target = std::move(target);
        ASSERT_TRUE(other->send(m).has_value());
    }
    // Picks an item of the user menu for the row of nickname.
    void menuItem(const QString& nickname, int item) {
        // indexOf gives -1 for a nickname that is not listed, and that value is passed on as the
        // row. Only the visible userMenu is used, because menus from earlier selections may still
        // exist as hidden children.
        test::selectUser(window, int(test::listedUsers(window).indexOf(nickname)));
        for (QMenu* menu : window->findChildren<QMenu*>("userMenu")) {
            if (menu->isVisible()) {
                menu->actions().at(item)->trigger();
                menu->close();
                return;
            }
        }
        ADD_FAILURE() << "no user menu for " << nickname.toStdString();
    }
    QStringList texts(const char* objectName, QWidget* in = nullptr) {
        QStringList out;
        for (QLabel* label : (in ? in : window->findChild<QWidget*>("chatHistory"))
                                 ->findChildren<QLabel*>(objectName)) {
            // System lines are compared by their text; chat lines by their accessible name, which
            // includes the time and sender.
            out << (label->objectName() == "systemLine" ? label->text() : label->accessibleName());
        }
        return out;
    }
    static QWidget* privateWindow(const QString& peer) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // A private window is matched only while it is visible and only by its exact title for
            // that peer.
            if (w->objectName() == "privateChatWindow" && w->isVisible() &&
                w->windowTitle() == "Özel Sohbet: " + peer) {
                return w;
            }
        }
        return nullptr;
    }
    // The lines of peer's private window, in the order shown.
    QStringList privateTexts(const QString& peer) {
        QStringList out;
        QWidget* w = privateWindow(peer);
        // With no such window, the layout is null and the result is empty.
        QLayout* layout = w ? w->findChild<QWidget*>("privateHistory")->layout() : nullptr;
        for (int i = 0; layout && i < layout->count(); ++i) {
            if (QWidget* line = layout->itemAt(i)->widget()) {
                auto* label = qobject_cast<QLabel*>(line);
                // A text line is a bare label; a picture line is a widget holding a chatLine
                // label, whose name is used.
                out << (label ? label : line->findChild<QLabel*>("chatLine"))->accessibleName();
            }
        }
        return out;
    }

    test::TempGameFolder folder;
    std::unique_ptr<test::ServerProcess> server;
    QString host;
    std::shared_ptr<ChatConnection> other;
    QWidget* window = nullptr;
};

} // namespace

TEST_F(PrivateEndToEnd, TwoUsersExchangePrivateTextsAndPictures) {
    // Item 0 of the user menu opens the private window for that row.
    menuItem("ikinci", 0); // "Özel Mesaj Gönder"
    ASSERT_NE(privateWindow("ikinci"), nullptr);
    auto* entry = privateWindow("ikinci")->findChild<QLineEdit*>("privateMessageEntry");
    entry->setText("selam");
    QTest::keyClick(entry, Qt::Key_Return);
    const ChatMessage got = read();
    EXPECT_EQ(got.Type, "private_message");
    EXPECT_EQ(got.Nickname, "birinci");
    EXPECT_EQ(got.Message, "selam");
    ASSERT_TRUE(test::waitUntil([this] { return privateTexts("ikinci").size() == 1; }));
    // Own private lines are shown as "Siz:" with the server's timestamp.
    EXPECT_EQ(privateTexts("ikinci")[0], gui::timeRunText(got.Timestamp) + "Siz: selam");

    otherSends("private_message", "nasılsın", "birinci");
    // Reading ikinci's own copy here keeps later read() calls lined up with the window's messages.
    EXPECT_EQ(read().Message, "nasılsın"); // the sender's own copy
    ASSERT_TRUE(test::waitUntil([this] { return privateTexts("ikinci").size() == 2; }));
    EXPECT_TRUE(privateTexts("ikinci")[1].endsWith("ikinci: nasılsın"));

    // A picture each way: dropped on the window, and from the other client.
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::red);
    image.save(folder.path() + "/kirmizi.png");
    QFile png(folder.path() + "/kirmizi.png");
    ASSERT_TRUE(png.open(QIODevice::ReadOnly));
    const QByteArray bytes = png.readAll();
    auto* frame = dynamic_cast<gui::ChatWindowFrame*>(privateWindow("ikinci"));
    ASSERT_NE(frame, nullptr);
    // filesDropped is emitted directly on the frame, with no drag events. The window must send the
    // file's bytes base64-encoded, with the format taken from the png file.
    emit frame->filesDropped({QUrl::fromLocalFile(folder.path() + "/kirmizi.png")});
    const ChatMessage picture = read();
    EXPECT_EQ(picture.Type, "private_message");
    EXPECT_EQ(picture.ImageFormat, "png");
    EXPECT_TRUE(picture.ImageData == bytes.toBase64());
    // No ImageFormat is set on the picture sent back.
    ChatMessage back;
    back.Type = "private_message";
    back.Nickname = "ikinci";
    back.Target = "birinci";
    back.ImageData = bytes.toBase64();
    ASSERT_TRUE(other->send(back).has_value());
    EXPECT_EQ(read().Type, "private_message");
    QWidget* pm = privateWindow("ikinci");
    ASSERT_TRUE(test::waitUntil(
        [pm] { return pm->findChildren<QPushButton*>("imageButton").size() == 2; }));
    const QStringList lines = privateTexts("ikinci");
    // Two texts and two pictures; the picture lines carry no text after the sender's colon.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[2], gui::timeRunText(picture.Timestamp) + "Siz:");
    EXPECT_TRUE(lines[3].endsWith("ikinci:"));
    EXPECT_TRUE(texts("chatLine").isEmpty()); // nothing private in the public history
}

TEST_F(PrivateEndToEnd, BlockingDropsTheBlockedUserUntilUnblocked) {
    auto* publicEntry = window->findChild<QLineEdit*>("messageEntry");
    // Our own public line; once ikinci has it, the server has read all we
    // sent before it, and once it shows, the window has read all before it.
    auto mark = [&](const QByteArray& text) {
        publicEntry->setText(QString::fromUtf8(text));
        QTest::keyClick(publicEntry, Qt::Key_Return);
        EXPECT_EQ(read().Message, text);
        EXPECT_TRUE(test::waitUntil([&] {
            // value() on an index of -1 gives an empty string when the history is empty, so the
            // wait keeps polling instead of reading out of range.
            return texts("chatLine")
                .value(texts("chatLine").size() - 1)
                .endsWith("birinci: " + QString::fromUtf8(text));
        }));
    };
    auto shown = [this](const QString& text) {
        // A text counts whether it appears in a chat line or a system line.
        return texts("chatLine").filter(text).size() + texts("systemLine").filter(text).size();
    };

    // Item 1 blocks the user here and later unblocks it.
    menuItem("ikinci", 1); // "Engelle"
    EXPECT_TRUE(services.chatClient().isUserBlocked("ikinci"));
    mark("tamam");

    // Public and private messages, leave and join of ikinci: nothing shows.
    otherSends("chat", "görünmez");
    EXPECT_EQ(read().Message, "görünmez");
    otherSends("private_message", "gizli", "birinci");
    // A private message sent to a user who blocked you comes back to the sender as blocked_by.
    EXPECT_EQ(read().Type, "blocked_by"); // the server knows of the block
    other->close();
    // Reconnecting makes the window receive ikinci's leave and join, both of which must stay
    // hidden.
    other = connectOther();
    mark("sonra");
    EXPECT_EQ(shown("ikinci"), 1); // only our own block line names ikinci
    EXPECT_EQ(privateWindow("ikinci"), nullptr);
    EXPECT_EQ(test::listedUsers(window).size(), 2); // ikinci stays listed

    // The block outlives the window: a new login's user list still shows
    // ikinci, whose messages (and history) stay hidden.
    window->close();
    // Closing the window drops the chat connection. The wait ensures the server sees the leave
    // before the next login.
    ASSERT_TRUE(test::waitUntil([this] { return services.chatClient().chatConn() == nullptr; }));
    EXPECT_EQ(read().Type, "leave"); // the server has let the nickname go
    openWindow();
    publicEntry = window->findChild<QLineEdit*>("messageEntry");
    EXPECT_EQ(read().Type, "join");
    EXPECT_EQ(test::listedUsers(window).count("ikinci"), 1);
    otherSends("chat", "yine görünmez");
    // Discards ikinci's own echo so the next read() gets the mark.
    read();
    mark("işaret");
    EXPECT_EQ(shown("görünmez"), 0);

    // Unblocked, ikinci shows again; and when ikinci blocks us, our private
    // message comes back as blocked_by.
    menuItem("ikinci", 1); // "Engeli Kaldır"
    EXPECT_FALSE(services.chatClient().isUserBlocked("ikinci"));
    // ikinci blocks birinci; the message has no text, only a target.
    otherSends("block", {}, "birinci");
    // The server handles the block before this chat line, so the block is in place once the line
    // shows.
    otherSends("chat", "görünür"); // the server handles ikinci's messages in order
    read();
    ASSERT_TRUE(test::waitUntil([&] { return shown("ikinci: görünür") == 1; }));
    menuItem("ikinci", 0);
    auto* entry = privateWindow("ikinci")->findChild<QLineEdit*>("privateMessageEntry");
    entry->setText("duyuyor musun");
    QTest::keyClick(entry, Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] {
        // The refusal shows as a line in the public history, while the private window stays empty.
        return shown("'ikinci' tarafından engellendiğiniz için özel mesaj gönderilemedi.") == 1;
    }));
    EXPECT_TRUE(privateTexts("ikinci").isEmpty());
}
