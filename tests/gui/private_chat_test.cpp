// Private chat windows, picture sending from them and the user menu, on the
// offscreen platform, logged in through the public chat window to a scripted
// WebSocket peer.

#include "core/chat/chat_client.h"
#include "core/chat/nick_colors.h"
#include "gui/app_services.h"
#include "gui/chat_lines.h"
#include "gui/chat_window.h"
#include "gui/chat_window_frame.h"
#include "gui/private_chat_window.h"
#include "gui/theme.h"
#include "online_list.h"
#include "scripted_chat_peer.h"
#include "stderr_capture.h"
#include "test_support.h"

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace bw;

namespace {

// Returns the first visible top-level widget with this object name and, if a title is given, this
// window title. Hidden widgets are skipped, so a closed window that still awaits deletion is never
// returned.
QWidget* topLevel(const QString& objectName, const QString& title = {}) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == objectName && w->isVisible() &&
            (title.isEmpty() || w->windowTitle() == title)) {
            return w;
        }
    }
    return nullptr;
}

int privateWindowCount() {
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // Each visible private window adds 1, because the bool converts to 0 or 1.
        count += w->objectName() == "privateChatWindow" && w->isVisible();
    }
    return count;
}

QWidget* privateWindow(const QString& peer) {
    // Windows are told apart by their title, so "yeni" and "Yeni" find different windows.
    return topLevel("privateChatWindow", "Özel Sohbet: " + peer);
}

// What a screen reader reads of each line of a window's conversation, in the
// order shown.
QStringList privateLines(QWidget* window) {
    QStringList out;
    // A missing window gives an empty list, so waitUntil can poll before the window has opened.
    if (!window) {
        return out;
    }
    QLayout* layout = window->findChild<QWidget*>("privateHistory")->layout();
    for (int i = 0; i < layout->count(); ++i) {
        // Layout items that hold no widget are skipped.
        QWidget* line = layout->itemAt(i)->widget();
        if (!line) {
            continue;
        }
        auto* label = qobject_cast<QLabel*>(line);
        // A line is either a QLabel itself or a widget that holds a label named chatLine.
        if (!label) {
            label = line->findChild<QLabel*>("chatLine");
        }
        // The accessible name is compared, not the label's rich text.
        out << label->accessibleName();
    }
    return out;
}

QByteArray pngBytes() {
    // A small solid picture that decodes, used for the message carrying a valid picture.
    QImage image(8, 4, QImage::Format_RGB32);
    image.fill(Qt::green);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

ChatMessage privateMessage(QByteArray from, QByteArray to, QByteArray text) {
    // Timestamp and ImageData keep their defaults unless the caller sets them.
    ChatMessage m;
    m.Type = "private_message";
    m.Nickname = std::move(from);
    m.Target = std::move(to);
    m.Message = std::move(text);
    return m;
}

// What the window's drop handler receives from the toolkit for a drop.
void dropFiles(QWidget* window, const QStringList& paths) {
    QList<QUrl> urls;
    for (const QString& path : paths) {
        urls << QUrl::fromLocalFile(path);
    }
    auto* frame = dynamic_cast<gui::ChatWindowFrame*>(window);
    ASSERT_NE(frame, nullptr);
    // Emitting the signal directly stands in for the toolkit's drop events. The window must still
    // accept drops, or the assertion ends the helper.
    ASSERT_TRUE(frame->acceptDrops());
    emit frame->filesDropped(urls);
}

class PrivateChat : public testing::Test {
  protected:
    // Initialized before SetUp runs, so the chat client exists when it is pointed at the peer.
    gui::AppServices services{test::folderWithoutGameFiles()};
    void SetUp() override {
        ASSERT_TRUE(peer.listening());
        // All chat traffic in these tests goes to the scripted peer.
        services.chatClient().setChatServerHost(peer.host());
    }
    void TearDown() override {
        // Closing every window and waiting for the connection to drop keeps one test's session
        // from leaking into the next.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            w->close();
        }
        test::waitUntil([this] { return services.chatClient().chatConn() == nullptr; }, 2000);
    }
    // The public window, logged in as "ben" with "ben" and "sen" online.
    void logIn() {
        gui::showChatWindow(services);
        window = topLevel("chatWindow");
        ASSERT_NE(window, nullptr);
        window->findChild<QLineEdit*>("nicknameEntry")->setText("ben");
        window->findChild<QPushButton*>("connectBtn")->click();
        // Connecting opens a login dialog, whose confirm button starts the session.
        window->findChild<QDialog*>("loginDialog")
            ->findChild<QPushButton*>("loginConfirm")
            ->click();
        ASSERT_TRUE(test::waitUntil([this] { return !peer.received.isEmpty(); }));
        // The frames sent while logging in are cleared, so each test counts only its own.
        peer.received.clear();
        // Lists "ben" first and "sen" second; select() relies on those rows.
        peer.send(R"({"type":"user_list","user_list":[{"nickname":"ben"},{"nickname":"sen"}]})");
        userList = test::userListView(window);
        // The login is only done once both nicknames are listed.
        ASSERT_TRUE(test::waitUntil([this] { return test::listedUsers(window).size() == 2; }));
    }
    QStringList systemLines() {
        QStringList out;
        for (QLabel* label :
             window->findChild<QWidget*>("chatHistory")->findChildren<QLabel*>("systemLine")) {
            out << label->text();
        }
        return out;
    }
    // Selects a row of the online list; the user menu it opened, if any.
    QMenu* select(int row) {
        // Old menus are closed first, so a menu from an earlier selection is never returned as the
        // new one.
        for (QMenu* old : window->findChildren<QMenu*>("userMenu")) {
            old->close();
        }
        test::selectUser(window, row);
        for (QMenu* menu : window->findChildren<QMenu*>("userMenu")) {
            if (menu->isVisible()) {
                return menu;
            }
        }
        // Returns null when the selection opened no menu, as for the own nickname.
        return nullptr;
    }

    test::ScriptedChatPeer peer;
    QPointer<QWidget> window;
    QAbstractItemView* userList = nullptr;
};

} // namespace

TEST_F(PrivateChat, ReceivedMessagesOpenOneWindowPerExactNickname) {
    logIn();
    // Two from a new peer at once, one from a nickname that differs only in
    // case, and the server's copy of one of ours.
    peer.send(
        R"({"type":"private_message","nickname":"yeni","target":"ben","message":"bir","timestamp":60})");
    peer.send(
        R"({"type":"private_message","nickname":"yeni","target":"ben","message":"iki","timestamp":60})");
    peer.send(
        R"({"type":"private_message","nickname":"Yeni","target":"ben","message":"üç","timestamp":60})");
    // "yeni" and "Yeni" differ only in case, yet they must get separate windows.
    ASSERT_TRUE(test::waitUntil([] { return privateLines(privateWindow("yeni")).size() == 2; }));
    // The server's copy of our own message goes into the target's window and reads as "Siz".
    peer.send(
        R"({"type":"private_message","nickname":"ben","target":"yeni","message":"dört","timestamp":60})");
    ASSERT_TRUE(test::waitUntil([] { return privateLines(privateWindow("yeni")).size() == 3; }));
    ASSERT_TRUE(test::waitUntil([] { return privateLines(privateWindow("Yeni")).size() == 1; }));

    EXPECT_EQ(privateWindowCount(), 2);
    // The service keeps one record per open window.
    EXPECT_EQ(services.privateChatWindows().size(), 2);
    // The time prefix a line with timestamp 60 gets.
    const QString at = gui::timeRunText(60);
    // In the order peer.received, however the delivery tasks race.
    EXPECT_EQ(privateLines(privateWindow("yeni")),
              QStringList({at + "yeni: bir", at + "yeni: iki", at + "Siz: dört"}));
    EXPECT_EQ(privateLines(privateWindow("Yeni")), QStringList{at + "Yeni: üç"});
    QLabel* own = privateWindow("yeni")->findChildren<QLabel*>("chatLine").last();
    // The own line uses the theme color picked for the own nickname "ben".
    EXPECT_TRUE(own->text().contains(gui::theme::color(getColorForNick("ben")).name()));
    EXPECT_EQ(privateWindow("yeni")->size(), QSize(400, 350));
}

TEST_F(PrivateChat, SizPicturesAndUndecodableData) {
    logIn();
    services.privateChatWindows().showPrivateChatWindow("sen");
    QWidget* window = privateWindow("sen");
    ASSERT_NE(window, nullptr);
    gui::privateChatWindow* record = services.privateChatWindows().find("sen");
    // The record the service finds is the same widget as the shown window.
    ASSERT_EQ(record, window);

    test::StderrCapture log;
    ChatMessage own = privateMessage("ben", "sen", "selam");
    record->addMessage(own); // timestamp 0: the local time of the epoch
    ChatMessage both = privateMessage("sen", "ben", "görünmez");
    both.ImageData = pngBytes().toBase64();
    both.Timestamp = 60;
    record->addMessage(both);
    ChatMessage bad = privateMessage("sen", "ben", {});
    bad.ImageData = "QUI"; // no padding
    record->addMessage(bad);
    ChatMessage noPicture = privateMessage("sen", "ben", {});
    noPicture.ImageData = "QUJD"; // Base64, but no picture
    record->addMessage(noPicture);
    record->addMessage(privateMessage("sen", "ben", {}));

    // Five messages give four lines. The message with timestamp 60 reads "sen:" without its text,
    // and exactly one log line starts with the decode-failure text.
    ASSERT_TRUE(test::waitUntil([window] { return privateLines(window).size() == 4; }));
    EXPECT_EQ(privateLines(window),
              QStringList({gui::timeRunText(0) + "Siz: selam", gui::timeRunText(60) + "sen:",
                           gui::timeRunText(0) + "sen:", gui::timeRunText(0) + "sen: "}));
    EXPECT_EQ(log.logMessages().size(), 1);
    EXPECT_TRUE(log.logMessages().value(0).startsWith("Özel resim çözülemedi: "));
    const auto buttons = window->findChildren<QPushButton*>("imageButton");
    // Exactly two lines carry a picture button, each with a 20x20 icon and no text.
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->iconSize(), QSize(20, 20));
    EXPECT_TRUE(buttons[0]->text().isEmpty());
    buttons[0]->click();
    QWidget* viewer = topLevel("imageViewer");
    ASSERT_NE(viewer, nullptr);
    // The viewer's minimum size hint is at least 150x150, since expanding it to that leaves it
    // unchanged.
    EXPECT_EQ(viewer->minimumSizeHint().expandedTo(QSize(150, 150)), viewer->minimumSizeHint());
    viewer->close();

    // Open again: the same window, lines kept. Closed: forgotten; the next
    // open is a new, empty window.
    services.privateChatWindows().showPrivateChatWindow("sen");
    EXPECT_EQ(privateWindow("sen"), window);
    EXPECT_EQ(privateLines(window).size(), 4);
    window->close();
    // Closing a window removes its record from the service.
    EXPECT_EQ(services.privateChatWindows().find("sen"), nullptr);
    services.privateChatWindows().showPrivateChatWindow("sen");
    QWidget* again = privateWindow("sen");
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(privateLines(again).isEmpty());
}

TEST_F(PrivateChat, SendsTextAndPicturesToThePeer) {
    test::TempGameFolder folder;
    // The content "ABC" is Base64 "QUJD", which the drop frame below must carry, with the format
    // taken from the upper-case extension.
    folder.write("RESIM.JPEG", "ABC");
    folder.write("notlar.txt", "x");
    folder.write("hareketli.gif", "GIF");
    logIn();
    services.privateChatWindows().showPrivateChatWindow("sen");
    QWidget* pm = privateWindow("sen");
    ASSERT_NE(pm, nullptr);
    auto* entry = pm->findChild<QLineEdit*>("privateMessageEntry");
    EXPECT_EQ(entry->placeholderText(), "Mesaj gönder veya resim sürükle...");

    entry->setText("   ");
    QTest::keyClick(entry, Qt::Key_Return);
    // A message of only spaces is not sent, and the entry keeps it.
    EXPECT_EQ(entry->text(), "   ");
    entry->setText("  selam  ");
    QTest::keyClick(entry, Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([entry] { return entry->text().isEmpty(); })); // once written
    entry->setText("naber");
    pm->findChild<QPushButton*>("privateSendBtn")->click();
    // "  selam  " is sent trimmed, and the button sends "naber" the same way as Return.
    ASSERT_TRUE(test::waitUntil([this] { return peer.received.size() == 2; }));
    EXPECT_EQ(
        peer.received[0],
        R"({"type":"private_message","nickname":"ben","message":"selam","timestamp":0,"target":"sen"})"
        "\n");
    EXPECT_TRUE(privateLines(pm).isEmpty()); // only the server's copy shows

    // Drops: the first item only, pictures by name.
    const QString dir = folder.path() + "/";
    // The frame count only reaches 3, so the first two drops send nothing: the first dropped item
    // is not a picture, and a dropped .gif is not taken as one either.
    dropFiles(pm, {dir + "notlar.txt", dir + "RESIM.JPEG"});
    dropFiles(pm, {dir + "hareketli.gif"});
    dropFiles(pm, {dir + "RESIM.JPEG", dir + "notlar.txt"});
    ASSERT_TRUE(test::waitUntil([this] { return peer.received.size() == 3; }));
    EXPECT_EQ(
        peer.received[2],
        R"({"type":"private_message","nickname":"ben","image_data":"QUJD","image_format":"jpeg","timestamp":0,"target":"sen"})"
        "\n");

    // The picker takes any file.
    pm->findChild<QPushButton*>("privateImageBtn")->click();
    auto* picker = pm->findChild<QFileDialog*>("imagePicker");
    ASSERT_NE(picker, nullptr);
    picker->selectFile(dir + "hareketli.gif");
    static_cast<QDialog*>(picker)->accept(); // QFileDialog::accept, as the "Open" button
    ASSERT_TRUE(test::waitUntil([this] { return peer.received.size() == 4; }));
    // The picker sends the .gif that a drop refuses, as "gif" to the same peer.
    EXPECT_TRUE(peer.received[3].contains(R"("image_format":"gif")"));
    EXPECT_TRUE(peer.received[3].contains(R"("target":"sen")"));
    EXPECT_EQ(privateWindowCount(), 1);
}

TEST_F(PrivateChat, UserMenuOpensPrivateWindowsAndBlocks) {
    logIn();
    // Selecting the own row opens no menu and clears the selection.
    EXPECT_EQ(select(0), nullptr); // the own nickname: no menu
    EXPECT_FALSE(userList->selectionModel()->hasSelection());

    QMenu* menu = select(1);
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(userList->selectionModel()->hasSelection());
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), "Özel Mesaj Gönder");
    EXPECT_EQ(menu->actions()[1]->text(), "Engelle");
    // The menu opens at the center of the public window.
    EXPECT_EQ(menu->pos(), window->mapToGlobal(QPoint(window->width() / 2, window->height() / 2)));

    menu->actions()[1]->trigger();
    EXPECT_TRUE(services.chatClient().isUserBlocked("sen"));
    ASSERT_TRUE(test::waitUntil([this] { return peer.received.size() == 1; }));
    // The block frame carries an empty nickname and the target; timestamp is 0.
    EXPECT_EQ(peer.received[0], R"({"type":"block","nickname":"","timestamp":0,"target":"sen"})"
                                "\n");
    // The block adds the second system line to the public history.
    ASSERT_TRUE(test::waitUntil([this] { return systemLines().size() == 2; }));
    EXPECT_EQ(systemLines()[1], "'sen' engellendi. Bu kullanıcıdan artık mesaj almayacaksınız.");

    menu = select(1);
    ASSERT_NE(menu, nullptr);
    // While the user is blocked, the second action reads "Engeli Kaldır" and lifts the block.
    EXPECT_EQ(menu->actions()[1]->text(), "Engeli Kaldır");
    menu->actions()[1]->trigger();
    EXPECT_FALSE(services.chatClient().isUserBlocked("sen"));
    ASSERT_TRUE(test::waitUntil([this] { return peer.received.size() == 2; }));
    EXPECT_EQ(peer.received[1], R"({"type":"unblock","nickname":"","timestamp":0,"target":"sen"})"
                                "\n");
    ASSERT_TRUE(test::waitUntil([this] { return systemLines().size() == 3; }));
    EXPECT_EQ(systemLines()[2], "'sen' kullanıcısının engeli kaldırıldı.");

    // The first action opens a private window with that user.
    select(1)->actions()[0]->trigger();
    EXPECT_NE(privateWindow("sen"), nullptr);

    // Without a connection: the list and the line change, nothing is sent.
    peer.socket->close();
    ASSERT_TRUE(test::waitUntil([this] { return services.chatClient().chatConn() == nullptr; }));
    // Offline, the block is still recorded and announced in the fifth system line.
    select(1)->actions()[1]->trigger();
    EXPECT_TRUE(services.chatClient().isUserBlocked("sen"));
    ASSERT_TRUE(test::waitUntil([this] { return systemLines().size() == 5; }));
    EXPECT_EQ(systemLines()[4], "'sen' engellendi. Bu kullanıcıdan artık mesaj almayacaksınız.");
    // No frame is sent without a connection; the count stays at 2.
    EXPECT_EQ(peer.received.size(), 2);
    EXPECT_NE(privateWindow("sen"), nullptr); // private windows stay open
}
