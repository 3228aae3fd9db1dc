// The public chat window on the offscreen platform, logged in to a scripted
// WebSocket peer.

#include "core/chat/chat_client.h"
#include "gui/app_services.h"
#include "gui/chat_lines.h"
#include "gui/chat_window.h"
#include "online_list.h"
#include "scripted_chat_peer.h"
#include "test_support.h"

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <gtest/gtest.h>

using namespace bw;

namespace {

// Returns the first visible top-level named "chatWindow", or null; the visibility test skips a
// window that was closed but not yet deleted, as after window->close() in the image test before a
// new window is shown.
QWidget* chatWindow() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == "chatWindow" && w->isVisible()) {
            return w;
        }
    }
    return nullptr;
}

// Each test starts with the public chat window shown and aimed at the scripted peer; nothing
// connects until logIn runs.
class ChatWindow : public testing::Test {
  protected:
    gui::AppServices services{test::folderWithoutGameFiles()};
    // The peer must be listening before its host is handed to the client, and the window is then
    // looked up by name rather than taken from showChatWindow.
    void SetUp() override {
        ASSERT_TRUE(peer.listening());
        services.chatClient().setChatServerHost(peer.host());
        gui::showChatWindow(services);
        window = chatWindow();
        ASSERT_NE(window, nullptr);
    }
    // Closes every top-level, then waits up to 2 seconds for the client to drop its connection so
    // the next test starts without one; the wait's result is not checked.
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            w->close();
        }
        test::waitUntil([this] { return services.chatClient().chatConn() == nullptr; }, 2000);
    }
    // A missing child is a non-fatal failure naming it, and null is returned, so the test keeps
    // running.
    template <typename T> T* find(const char* name) {
        auto* widget = window->findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // Types the nickname, opens the login dialog with the connect button, fills the password and
    // confirms; once the peer has received anything it answers with a two-user list ("ben"
    // verified, "sen" not), and the login counts as done when both rows are listed.
    void logIn(const QString& nick, const QString& password = {}) {
        find<QLineEdit>("nicknameEntry")->setText(nick);
        find<QPushButton>("connectBtn")->click();
        auto* dialog = window->findChild<QDialog*>("loginDialog");
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<QLineEdit*>("passwordEntry")->setText(password);
        dialog->findChild<QPushButton*>("loginConfirm")->click();
        ASSERT_TRUE(test::waitUntil([this] { return !peer.received.isEmpty(); }));
        peer.send(
            R"({"type":"user_list","user_list":[{"nickname":"ben","is_verified":true},{"nickname":"sen"}]})");
        ASSERT_TRUE(test::waitUntil([this] { return test::listedUsers(window).size() == 2; }));
    }
    // System lines are read by their visible text, all others by their accessible name.
    QStringList lines() {
        QStringList out;
        for (QLabel* label : window->findChild<QWidget*>("chatHistory")->findChildren<QLabel*>()) {
            out << (label->objectName() == "systemLine" ? label->text() : label->accessibleName());
        }
        return out;
    }

    test::ScriptedChatPeer peer;
    // A QPointer turns null if the window is deleted, so a stale window is never dereferenced
    // silently.
    QPointer<QWidget> window;
};

} // namespace

TEST_F(ChatWindow, IsBuiltLoggedOut) {
    EXPECT_EQ(window->windowTitle(), "Ortak Sohbet");
    EXPECT_EQ(find<QPushButton>("connectBtn")->text(), "Sohbete Bağlan");
    EXPECT_EQ(find<QLineEdit>("nicknameEntry")->placeholderText(), "Nickname girin...");
    EXPECT_EQ(find<QLineEdit>("messageEntry")->placeholderText(), "Mesajınızı yazın...");
    EXPECT_FALSE(find<QLineEdit>("messageEntry")->isEnabled());
    EXPECT_FALSE(find<QPushButton>("sendBtn")->isEnabled());
    EXPECT_FALSE(find<QPushButton>("imageBtn")->accessibleName().isEmpty());
    EXPECT_EQ(window->size(), QSize(750, 500));
    auto* split = find<QSplitter>("chatSplit");
    // Splitter sizes stay zero until the layout runs, so the 3:1 ratio is checked only after the
    // first pane has a size, e.g. 562 and 188 give 0.749.
    ASSERT_TRUE(test::waitUntil([split] { return split->sizes().value(0) > 0; }));
    const double first = split->sizes()[0];
    EXPECT_NEAR(first / (first + split->sizes()[1]), 0.75, 0.02);

    // A nickname of spaces: the error, no login dialog.
    find<QLineEdit>("nicknameEntry")->setText("   ");
    find<QPushButton>("connectBtn")->click();
    auto* box = window->findChild<QMessageBox*>("chatErrorDialog");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Nickname boş olamaz");
    EXPECT_EQ(window->findChild<QDialog*>("loginDialog"), nullptr);
}

TEST_F(ChatWindow, LogsInSendsOnReturnAndShowsVerifiedMarks) {
    // The nickname is trimmed to "ben" but the password keeps its leading space, as the expected
    // login frame shows.
    logIn(" ben ", " şifre");
    EXPECT_EQ(peer.received.first(),
              R"({"type":"login","nickname":"ben","password":" şifre","timestamp":0})"
              "\n");
    ASSERT_TRUE(test::waitUntil([this] { return find<QLineEdit>("messageEntry")->isEnabled(); }));
    EXPECT_FALSE(find<QPushButton>("connectBtn")->isEnabled());
    EXPECT_FALSE(find<QLineEdit>("nicknameEntry")->isEnabled());

    EXPECT_EQ(test::listedUsers(window), QStringList({"ben", "sen"}));
    auto* list = find<QListView>("userList");
    EXPECT_FALSE(list->model()->index(0, 0).data(Qt::DecorationRole).isNull());
    EXPECT_TRUE(list->model()->index(1, 0).data(Qt::DecorationRole).isNull());

    auto* entry = find<QLineEdit>("messageEntry");
    entry->setText("   ");
    // A text of spaces is not sent and stays in the entry.
    QTest::keyClick(entry, Qt::Key_Return);
    EXPECT_EQ(entry->text(), "   ");
    entry->setText("  selam  ");
    // Keypad Enter sends like Return; the text goes out trimmed to "selam".
    QTest::keyClick(entry, Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_TRUE(test::waitUntil([entry] { return entry->text().isEmpty(); })); // once written
    entry->setText("ikinci");
    find<QPushButton>("sendBtn")->click();
    // Three frames in all: the login and the two chat messages.
    ASSERT_TRUE(test::waitUntil([this] { return peer.received.size() == 3; }));
    EXPECT_EQ(peer.received[1],
              R"({"type":"chat","nickname":"ben","message":"selam","timestamp":0})"
              "\n");
    EXPECT_EQ(peer.received[2],
              R"({"type":"chat","nickname":"ben","message":"ikinci","timestamp":0})"
              "\n");
    EXPECT_EQ(lines(), QStringList{"Sohbete bağlandınız!"}); // nothing until the echo

    // Markup in a peer's message is shown as literal text, not rendered.
    peer.send(R"({"type":"chat","nickname":"abc","message":"<b>selam</b>","timestamp":0})");
    ASSERT_TRUE(test::waitUntil([this] { return lines().size() == 2; }));
    EXPECT_EQ(lines().last(), gui::timeRunText(0) + "abc: <b>selam</b>");
}

TEST_F(ChatWindow, ImageLinesOpenTheViewerAndClosingEndsTheConnection) {
    logIn("ben");
    QImage image(8, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    peer.send(
        QStringLiteral(R"({"type":"image","nickname":"sen","image_data":"%1","timestamp":60})")
            .arg(QString::fromLatin1(png.toBase64())));
    // "QUI" is not valid Base64, so this message adds no line; the history message with "QUJD"
    // becomes a text-only line.
    peer.send(R"({"type":"image","nickname":"sen","image_data":"QUI","timestamp":60})");
    peer.send(R"({"type":"history","nickname":"sen","image_data":"QUJD","timestamp":60})");
    // Three lines: the connected notice, the PNG image line and the history line.
    ASSERT_TRUE(test::waitUntil([this] { return lines().size() == 3; }));
    QStringList shown = lines();
    EXPECT_EQ(shown[1], gui::timeRunText(60) + "sen");
    EXPECT_EQ(shown[2], gui::timeRunText(60) + "sen: "); // history: text only
    const auto buttons = window->findChildren<QPushButton*>("imageButton");
    ASSERT_EQ(buttons.size(), 1); // the bad Base64 added nothing
    EXPECT_EQ(buttons.first()->iconSize(), QSize(20, 20));
    buttons.first()->click();
    QWidget* viewer = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == "imageViewer") {
            viewer = w;
        }
    }
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->windowTitle(), "Resim Görüntüleyici");
    EXPECT_EQ(viewer->size(), QSize(600, 600));

    window->close();
    // The client's connection is gone as soon as close returns, while the peer's socket may notice
    // later, hence the wait below.
    EXPECT_EQ(services.chatClient().chatConn(), nullptr);
    ASSERT_TRUE(test::waitUntil([this] {
        return peer.socket.isNull() || peer.socket->state() != QAbstractSocket::ConnectedState;
    }));

    // A new window starts empty and logged out.
    gui::showChatWindow(services);
    // Looked up again by name, since the old pointer refers to the closed window.
    window = chatWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(find<QPushButton>("connectBtn")->isEnabled());
    EXPECT_TRUE(lines().isEmpty());
}
